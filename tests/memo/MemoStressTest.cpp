// A model-based stress of the source memo: random edits through its API and through real key
// sequences on its window, with word wrap off, on and toggled, against a plain list of lines
// (MemoStressModel.h). After every step the memo's text, caret, selection, bookmarks and
// markers equal the model's; every undo and redo gives back a state the memo had, and undo all
// then redo all walks the whole history. README.md names what the stress leaves out.
// A short run by default; QLY_MEMO_STRESS_SEEDS and QLY_MEMO_STRESS_STEPS make longer ones.
#include "htmleditor/memo/ZedChecker.h"
#include "htmleditor/memo/ZedCompletion.h"
#include "htmleditor/memo/ZedMemo.h"
#include "tests/memo/MemoStressModel.h"
#include "tests/memo/MemoTestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <typeinfo>

using namespace memostress;

namespace {

// How word wrap is set for a run: Off never turns it on; On and Toggled both switch it to the
// client width right after Start, so every run begins from unwrapped lines. Only Toggled lets the
// steps switch it off and on again.
enum class WrapMode { Off, On, Toggled };

// Only the report line prints this name.
const char* ModeName(WrapMode m)
{
    return m == WrapMode::Off ? "off" : m == WrapMode::On ? "on" : "toggled";
}

// Reads a positive integer from the environment. A variable that is unset or unparsable, or whose
// value is zero or negative, gives the fallback, so QLY_MEMO_STRESS_SEEDS=0 runs the default 200
// seeds.
int EnvInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// A small random generator of its own, so a seed gives the same run everywhere.
class Random {
public:
    // The seed is spread by a multiplication and offset by one, in unsigned 32-bit arithmetic that
    // wraps. Seed 0 still starts from state 1. The sequence depends on nothing but the seed, so a
    // failing seed can be run again alone.
    explicit Random(unsigned seed) : m_state(seed * 2654435761u + 1) {}
    // Each draw advances the state by one linear congruential step and drops the low eight bits
    // before taking the remainder. The result lies in [0, n). An n of zero or less is treated as
    // 1, so such a draw always returns 0.
    int operator()(int n)
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 8) % quint32(std::max(1, n)));
    }
    // True for the given percentage of draws: a draw of 0..99 is below 30 in 30 of the 100 cases.
    bool Chance(int percent) { return (*this)(100) < percent; }
    // Takes the element at an index drawn in [0, size).
    template <typename T>
    const T& Pick(const std::vector<T>& v) { return v[size_t((*this)(int(v.size())))]; }

private:
    // The generator's whole state; it is not shared between instances, so the list generator and
    // the extras generator cannot shift the step generator's draws.
    quint32 m_state;
};

// Appends words from the list, each followed by a blank, until the text has at least minLength
// characters. In 60% of cases the last blank is chopped, so 40% of the texts end in a blank. The
// list holds the words the stress's replacements and checker react to ("teh", "adn", "x", "eta",
// "con", "delta", "pro", "beta") and a word made of markup symbols.
QString Words(Random& rnd, int minLength)
{
    static const std::vector<QString> words = {"alpha", "beta", "teh", "adn", "al", "gamma", "x", "delta", "con",
                                               "pro", "epsilon", "zeta", "<b>", "eta"};
    QString s;
    while (s.length() < minLength)
        s += rnd.Pick(words) + QLatin1Char(' ');
    if (rnd.Chance(60))
        s.chop(1);
    return s;
}

// Builds 2 to 7 lines (2 + rnd(6)), each of one of five kinds drawn with equal chance. The kinds
// give empty lines, indented lines, long word lines, lines with trailing blanks and long lines
// without blanks.
QStringList InitialText(Random& rnd)
{
    QStringList lines;
    // rnd(6) gives 0..5, so the text has between 2 and 7 lines.
    const int n = 2 + rnd(6);
    for (int i = 0; i < n; ++i) {
        switch (rnd(5)) {
        case 0: lines << QString(); break;
        // Up to four leading blanks, which NewLine's auto indent copies to the next line.
        case 1: lines << QString(rnd(5), QLatin1Char(' ')) + Words(rnd, 5); break;
        case 2: lines << Words(rnd, 40 + rnd(120)); break;  // wraps into rows
        case 3: lines << Words(rnd, 3) + QString(1 + rnd(4), QLatin1Char(' ')); break;  // trailing blanks
        default: lines << QString(30 + rnd(40), QLatin1Char('w')); break;  // cut hard by word wrap
        }
    }
    return lines;
}

// Joins one to three pieces. The pieces hold every kind of line break, a tab, a character of two
// code units and double blanks, so each insertion exercises the model's Normalise, ExpandTabs and
// whole-character rules.
QString Fragment(Random& rnd)
{
    static const std::vector<QString> parts = {"ab", "teh", " ", "\r\n", "\n", "\r", "\t", "x y", "\U0001F600",
                                               "  ", "adn ", "line\r\nbreak", "\r\n\r\n", "long long long words"};
    QString s;
    const int n = 1 + rnd(3);
    for (int i = 0; i < n; ++i)
        s += rnd.Pick(parts);
    return s;
}

// Column first, then line, in the field order of TZedPos; used in op names and failure messages
// only.
QString Describe(TZedPos p)
{
    return QStringLiteral("(%1,%2)").arg(p.Col).arg(p.Line);
}

// One run of the stress: the memo, its model, the states the history may return to.
class Harness {
public:
    // Keeps references to the memo and the model; both must outlive the harness, as they do in the
    // run functions that create all three on the stack.
    Harness(TZedMemoModel& memo, LineModel& model) : m_memo(memo), m_model(model) {}

    // The memo as lines, read through the stress's own reading of the rows.
    State MemoState() const
    {
        // The layout is read once, so the caret, both selection ends and the anchor are all
        // converted against the same rows.
        const Layout l = LayoutOf(m_memo);
        State s;
        s.lines = LinesOf(l);
        s.caret = RowToLine(l, m_memo.Caret());
        s.selStart = RowToLine(l, m_memo.SelStartPos());
        s.selEnd = RowToLine(l, m_memo.SelEndPos());
        s.anchor = RowToLine(l, m_memo.Anchor());
        s.bookmarks = m_memo.Bookmarks();
        // Markers are reported by the id Start gave them. A marker the harness did not create gets
        // -1, so it can never equal a model entry.
        const TZedMarkers& mk = m_memo.MarkerList().Markers();
        for (int i = 0; i < mk.Count(); ++i) {
            auto it = m_ids.find(mk.Items(i));
            s.markers.emplace_back(it == m_ids.end() ? -1 : it->second, mk.Items(i)->LineNumber);
        }
        s.overwrite = m_memo.Overwrite();
        return s;
    }
    // Converts a line position to a row position with the layout the memo has at the moment of the
    // call. The run functions therefore call it inside the memo lambda, after any earlier step has
    // changed the rows.
    TZedPos Row(TZedPos line) const { return LineToRow(LayoutOf(m_memo), line); }

    // The text and three markers to start from.
    void Start(const QStringList& text, Random& rnd)
    {
        // ClearUndo after SetLines makes the initial text the bottom of the history, so undo all
        // must stop there.
        m_memo.SetLines(text);
        m_memo.ClearUndo();
        // Three markers on random lines; each pointer gets the next id in m_ids, so MemoState can
        // name them independently of their order in the list.
        for (int i = 0; i < 3; ++i) {
            TZedMarker* m = m_memo.MarkerList().Markers().Add();
            m->LineNumber = rnd(int(text.size()));
            m_ids[m] = int(m_ids.size());
        }
        // The model starts from what the memo reports rather than from the text, so both sides
        // agree from the first step. The history holds this one state and the run stands at it.
        m_model.s = MemoState();
        m_history = {m_model.s};
        m_pos = 0;
    }

    // The memo's rows after each edit are compared with a fresh layout of its text.
    bool checkLayout = false;

    // True once Fail has recorded a message; every entry point returns early then, so a run stops
    // changing the memo after its first difference.
    bool Failed() const { return !m_failure.isEmpty(); }
    QString Failure() const { return m_failure; }
    // Counts each comparison and each replay, and is summed into RunResult::steps.
    int Steps() const { return m_steps; }
    // With QLY_MEMO_STRESS_TRACE set, each op is printed with the memo's state before it, the undo
    // position and count, and the harness's history position. The names of the last 12 ops are
    // kept for the failure message.
    void Log(const QString& op)
    {
        if (qEnvironmentVariableIsSet("QLY_MEMO_STRESS_TRACE")) {
            const State st = MemoState();
            std::cout << "  " << op.toStdString() << "   [before: \"" << st.lines.join(QStringLiteral("|")).toStdString()
                      << "\" caret " << Describe(st.caret).toStdString() << " undo " << m_memo.UndoList().Pos() << "/"
                      << m_memo.UndoList().Count() << " pos " << m_pos << "/" << m_history.size() << "]" << std::endl;
        }
        m_log << op;
        if (m_log.size() > 12)
            m_log.removeFirst();
    }
    // Only the first failure is kept, together with the recent op names; later calls are ignored.
    void Fail(const QString& what)
    {
        if (m_failure.isEmpty())
            m_failure = what + QStringLiteral("\nlast steps:\n  ") + m_log.join(QStringLiteral("\n  "));
    }

    // An edit: the memo's and the model's; the model's intermediate steps are states the
    // history may return to.
    void Edit(const QString& name, const std::function<void()>& onMemo, const std::function<void(const std::function<void()>&)>& onModel)
    {
        if (Failed())
            return;
        Log(name);
        // Taken before the edit to tell afterwards whether the memo discarded its redo records.
        const bool couldRedo = m_memo.CanRedo();
        // The text before the edit, so the layout check runs only when the edit changed the text.
        const QStringList text = LinesOf(LayoutOf(m_memo));
        // The model's state just before the edit joins the history even if the history already has
        // a state with this text. Moves push nothing, so the caret may have changed since, and an
        // undo brings back the caret as it was right before the edit.
        Push();
        onMemo();
        // The model calls the given function where the memo's history takes a step of its own, for
        // example after deleting a selection and before typing. Each call pushes a state an undo
        // may stop at.
        onModel([this] { Push(); });
        Push();
        // When the memo could redo before the edit and cannot now, the edit dropped the undone
        // records, so the states after the current position can no longer come back and are
        // erased. Without this, a redo search could match a state the memo can never return to.
        if (couldRedo && !m_memo.CanRedo())  // a new record: what was undone is gone
            m_history.erase(m_history.begin() + m_pos + 1, m_history.end());
        // Compared only after both sides have acted, so the history has already been updated when
        // a difference is reported.
        Compare(name);
        if (LinesOf(LayoutOf(m_memo)) != text)  // an edit that finds nothing to do lays nothing out
            CheckLayout(name);
    }
    // A move or a change that makes no record.
    void Move(const QString& name, const std::function<void()>& onMemo, const std::function<void()>& onModel)
    {
        // Moves push no history entry. The next Edit pushes the model's state as it then stands,
        // so where the caret went is still covered.
        if (Failed())
            return;
        Log(name);
        onMemo();
        onModel();
        Compare(name);
    }
    // Undo (or redo) through a call or a key: it must give back a state the memo had.
    void Replay(bool undo, const std::function<void()>& onMemo)
    {
        if (Failed())
            return;
        QString what = undo ? QStringLiteral("undo") : QStringLiteral("redo");
        // With Pos counting the steps already undone, undo takes the record at Pos next and redo
        // the one at Pos - 1. The record is read before the call only to describe it in the log.
        const int index = undo ? m_memo.UndoList().Pos() : m_memo.UndoList().Pos() - 1;
        if (index >= 0 && index < m_memo.UndoList().Count()) {
            const TUndo* r = m_memo.UndoList().Record(index);
            // The record's dynamic type name, its positions, text and lengths go into the logged
            // op name only.
            what += QStringLiteral(" %1 %2-%3 \"%4\" lengths %5 %6")
                        .arg(QString::fromLatin1(typeid(*r).name()), Describe(r->Before), Describe(r->After), r->Text)
                        .arg(r->LengthBefore)
                        .arg(r->LengthAfter);
        }
        Log(what);
        ++m_steps;
        // Read before the call: when nothing was possible, the memo must simply stay as the model
        // says.
        const bool possible = undo ? m_memo.CanUndo() : m_memo.CanRedo();
        const int before = m_memo.UndoList().Pos();
        onMemo();
        if (!possible) {
            Compare(QStringLiteral("nothing to replay"));
            return;
        }
        // A replay that was possible but left the undo position unchanged counts as a refusal.
        if (m_memo.UndoList().Pos() == before) {
            Fail(QStringLiteral("the memo refused to %1 a step of its own history").arg(undo ? "undo" : "redo"));
            return;
        }
        const State now = MemoState();
        if (qEnvironmentVariableIsSet("QLY_MEMO_STRESS_TRACE"))
            std::cout << "    gives \"" << now.lines.join(QStringLiteral("|")).toStdString() << "\" caret "
                      << Describe(now.caret).toStdString() << std::endl;
        // The state is looked for back (forward) from where the run stands; a state the memo
        // had twice may have been taken for the other one before, so then the nearest one.
        int found = -1;
        // The search first runs in the replay's direction from the current position, back for undo
        // and forward for redo, taking the first matching state. Failing that, it takes the
        // nearest match on either side, the current state included. For example, from position 5
        // an undo checks 4, 3, 2, 1, 0, then 5, 6, 4, 7, 3 and so on. Matching uses
        // SeenDifference, which ignores blanks at the ends of lines the caret is not on.
        const int size = int(m_history.size());
        auto look = [&](int j) {
            if (found < 0 && j >= 0 && j < size && SeenDifference(now, m_history[size_t(j)]).isEmpty())
                found = j;
        };
        if (undo) {
            for (int j = m_pos - 1; j >= 0; --j)
                look(j);
        } else {
            for (int j = m_pos + 1; j < size; ++j)
                look(j);
        }
        for (int d = 0; d < size; ++d) {
            look(m_pos + d);
            look(m_pos - d);
        }
        if (found < 0) {
            // Only names the state shown in the failure message, clamped into the history.
            const int near = std::clamp(undo ? m_pos - 1 : m_pos + 1, 0, int(m_history.size()) - 1);
            Fail(QStringLiteral("%1 gave a state the memo never had: %2\nmemo:  %3\nnearest: %4")
                     .arg(undo ? "undo" : "redo", SeenDifference(now, m_history[size_t(near)]),
                          now.lines.join(QStringLiteral("|")), m_history[size_t(near)].lines.join(QStringLiteral("|"))));
            return;
        }
        // The run now stands at the matched state. The model takes the memo's state as it is,
        // because the model has no undo of its own; later edits are compared from here.
        m_pos = found;
        const QString clipboard = m_model.clipboard;
        m_model.s = now;  // blanks the caret trimmed since may be missing; the text goes on from here
        m_model.clipboard = clipboard;
    }

    // Undo all, then redo all: every step back gives a state the memo had, down to the text
    // it started with (when the history kept every record), and every step forward again up
    // to the text it ended with.
    void UndoAllRedoAll(const std::function<void()>& undo, const std::function<void()>& redo)
    {
        if (Failed())
            return;
        // The state at the end of the run, before anything is undone.
        const State end = MemoState();
        // With fewer records than the limit, no record is taken to have been dropped, so undo all
        // must reach the text the run started with. At the limit, only the count of steps is
        // checked.
        const bool complete = m_memo.UndoList().Count() < m_memo.UndoLimit();
        // Steps undone during the run that are still redoable. Redo all must bring these back as
        // well as the ones undone here: with 3 undone before and 10 undone now, 13 redos are
        // expected.
        const int undone = m_memo.UndoList().Pos();  // steps undone during the run, still to redo
        int undos = 0;
        while (m_memo.CanUndo() && !Failed()) {
            Replay(true, undo);
            ++undos;
        }
        if (Failed())
            return;
        const State start = MemoState();
        // Compares the texts without trailing blanks on any line, since the caret may have dropped
        // them since the start.
        if (complete && !SameText(start.lines, m_history.front().lines))
            Fail(QStringLiteral("undo all ended at \"%1\", not at the text the run started with \"%2\"")
                     .arg(start.lines.join(QStringLiteral("|")), m_history.front().lines.join(QStringLiteral("|"))));
        int redos = 0;
        while (m_memo.CanRedo() && !Failed()) {
            Replay(false, redo);
            ++redos;
        }
        if (Failed())
            return;
        if (redos != undos + undone)
            Fail(QStringLiteral("%1 undos, %2 redos, %3 undone before").arg(undos).arg(redos).arg(undone));
        // Only when nothing was undone before the loops must redo all end at the end state;
        // otherwise it goes on past it.
        if (undone == 0 && !SameText(MemoState().lines, end.lines))
            Fail(QStringLiteral("redo all ended at \"%1\", not at \"%2\"")
                     .arg(MemoState().lines.join(QStringLiteral("|")), end.lines.join(QStringLiteral("|"))));
    }

private:
    // Equal when the line counts match and each line matches with trailing blanks and control
    // characters (anything up to the blank) dropped.
    static bool SameText(const QStringList& a, const QStringList& b)
    {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (a[i].left(TrailingBlankStart(a[i])) != b[i].left(TrailingBlankStart(b[i])))
                return false;
        return true;
    }
    // Inserts after the current position instead of appending, so states still redoable stay after
    // the new ones until an edit erases them.
    void Push()
    {
        m_history.insert(m_history.begin() + m_pos + 1, m_model.s);
        ++m_pos;
    }
    // Checks in a fixed order (text, caret, selection ends, anchor, bookmarks, markers, overwrite)
    // and reports only the first difference. Unlike a replay, the text is compared exactly,
    // trailing blanks included, because the model keeps the caret's trimming and padding rules.
    void Compare(const QString& op)
    {
        ++m_steps;
        const State a = MemoState();
        const State& b = m_model.s;
        QString diff;
        if (a.lines != b.lines)
            diff = QStringLiteral("text\nmemo:  \"%1\"\nmodel: \"%2\"").arg(a.lines.join(QStringLiteral("|")), b.lines.join(QStringLiteral("|")));
        else if (a.caret != b.caret)
            diff = QStringLiteral("caret %1, model %2").arg(Describe(a.caret), Describe(b.caret));
        else if (a.selStart != b.selStart || a.selEnd != b.selEnd)
            diff = QStringLiteral("selection %1-%2, model %3-%4")
                       .arg(Describe(a.selStart), Describe(a.selEnd), Describe(b.selStart), Describe(b.selEnd));
        else if (a.anchor != b.anchor)
            diff = QStringLiteral("anchor %1, model %2").arg(Describe(a.anchor), Describe(b.anchor));
        else if (a.bookmarks != b.bookmarks)
            diff = QStringLiteral("bookmarks differ");
        else if (a.markers != b.markers)
            diff = QStringLiteral("markers differ");
        else if (a.overwrite != b.overwrite)
            diff = QStringLiteral("overwrite mode differs");
        if (!diff.isEmpty())
            Fail(QStringLiteral("after %1: %2").arg(op, diff));
    }
    // After an edit the rows are those a fresh layout of the text at the same width gives (an
    // edit lays out only the lines it changed and keeps the others' rows).
    void CheckLayout(const QString& op)
    {
        // Runs only for the API stress, which sets checkLayout, and only while wrapping is active,
        // since without it rows and lines are the same.
        if (!checkLayout || Failed() || !m_memo.WrapActive())
            return;
        // A fresh memo with the same visible columns and right margin. The text is set before
        // wrapping is switched on, so it is laid out once, whole, at that width.
        TZedMemoModel fresh;
        fresh.SetVisibleSize(10, m_memo.VisibleCols());
        fresh.SetRightMargin(m_memo.RightMargin());
        fresh.SetLines(LinesOf(LayoutOf(m_memo)));
        fresh.SetWordWrap(m_memo.WordWrap());
        // Only the row texts are compared, not which rows continue others.
        if (fresh.Lines().Strings() != m_memo.Lines().Strings())
            Fail(QStringLiteral("after %1 the rows are \"%2\", a fresh layout gives \"%3\"")
                     .arg(op, m_memo.Lines().Strings().join(QStringLiteral("|")), fresh.Lines().Strings().join(QStringLiteral("|"))));
    }

    TZedMemoModel& m_memo;
    LineModel& m_model;
    // The states the memo may show after an undo or redo, in history order.
    std::vector<State> m_history;
    // Index into m_history of the state the run stands at.
    int m_pos = 0;
    // Marker pointers from the memo's list, mapped to the ids Start gave them.
    std::map<const TZedMarker*, int> m_ids;
    // The names of the last 12 ops, for the failure message.
    QStringList m_log;
    QString m_failure;
    int m_steps = 0;
};

// ---------------------------------------------------------------------------------------------
// through the API

// Every operation the API stress runs, by the memo's function it exercises.
const QStringList kApiOperations = {
    "SetCaret", "SetSelection", "SelectAll", "SetBookmark", "SetWordWrap", "SetVisibleSize", "SetOverwrite",
    "InsertText", "TypeCharacter", "InsertCharacter", "DeleteChar", "Backspace", "DeleteWordBack", "DeleteLine",
    "NewLine", "TabKey", "DeleteSelection", "CopyToClipboard", "CutToClipboard", "PasteFromClipboard",
    "ReplaceRange", "WordEndKey", "Replay", "LineListDeleted"};

// The totals for one wrap mode over all seeds; Report prints them.
struct RunResult {
    int seeds = 0;
    // The sum of each seed's Harness::Steps.
    int steps = 0;
    // One entry per failing seed, the seed number first; Report turns at most three of them into
    // test failures.
    QStringList failures;
    // Seeds that ran a checker, and wrap widths below 7 columns.
    int checkerSeeds = 0, narrowSeeds = 0, breakSeeds = 0;
};

// A checker as an application's: it corrects "pro" when a word ends and "beta" when a line
// ends (through the line list, as such a checker would), or only checks.
class StressChecker : public TZedMemoChecker {
public:
    // Uses the model's own correction, so the memo's checker and the model agree: "pro" becomes
    // "PRO" and every other word stays as it is.
    void CorrectWord(int, int, QString& word) override { word = Options::CorrectWord(word); }
    // Corrects through the memo's line list. It writes only when the line changes, so a line
    // without "beta" causes no Put.
    void CorrectLine(int line) override
    {
        const QString corrected = Options::CorrectLine(Memo()->Lines().Get(line));
        if (corrected != Memo()->Lines().Get(line))
            Memo()->Lines().Put(line, corrected);
    }
};

// What a seed runs besides the memo's own edits. Drawn apart from the steps, so that a seed
// with none of them runs as it always did.
struct Extras {
    // 1 to 4 when drawn, else 0. The model treats mode 1 on Enter and mode 3 on Tab and blank
    // specially, and takes the other modes to change nothing.
    int checkMode = 0;    // a checker: its corrections and the key make one step
    bool narrow = false;  // wrap widths of 1 to 6 columns
    bool breaks = false;  // replacements with line breaks and tabs; the line list's calls
};

// Replacements as an office user keeps them and an application's handler makes them: with line
// breaks (of each kind, one at the end) and a tab.
void AddReplacementsWithBreaks(TZedMemoModel& memo, LineModel& model)
{
    // Appended, so the "teh" and "adn" pair stays in front when a seed also drew it. The lists
    // pair by index: "x" gets a text with a tab and a line feed, and "eta" one with two CRLF
    // breaks, the second at its end.
    memo.AutoCorrect.OldValue << QStringLiteral("x") << QStringLiteral("eta");
    memo.AutoCorrect.NewValue << QStringLiteral("a\tb\ny") << QStringLiteral("Gruss\r\nMax\r\n");
    model.o.oldWords = memo.AutoCorrect.OldValue;
    model.o.newWords = memo.AutoCorrect.NewValue;
    // The handler receives the list's replacement, or the word itself, in newWord. "con" becomes
    // two lines with non-ASCII letters, and "delta" becomes empty, which removes the word. Any
    // other word keeps what the lists gave.
    const auto complete = [](const QString& word, QString& newWord) {
        if (word == QLatin1String("con"))
            newWord = QStringLiteral("Mit freundlichen\r\nGr\u00fc\u00dfen");
        else if (word == QLatin1String("delta"))
            newWord.clear();
    };
    // The same handler goes to the memo and the model, so both replace alike.
    memo.OnWordComplete = complete;
    model.o.onWordComplete = complete;
}

Extras ExtrasOf(unsigned seed)
{
    // A generator of its own with a different seed mapping, so drawing the extras never shifts the
    // step generator's sequence.
    Random r(seed * 7919u + 17u);
    Extras e;
    // 30% of seeds get a checker in a mode from 1 to 4.
    e.checkMode = r.Chance(30) ? 1 + r(4) : 0;
    e.narrow = r.Chance(30);
    e.breaks = r.Chance(40);
    // QLY_MEMO_STRESS_EXTRAS names the kinds to run (all by default), e.g. "checker,narrow".
    const QString only = qEnvironmentVariable("QLY_MEMO_STRESS_EXTRAS");
    // The variable can only switch kinds off. With "narrow" set, a seed keeps narrow widths if it
    // drew them, while its checker and breaks go to none.
    if (!only.isEmpty()) {
        e.checkMode = only.contains(QLatin1String("checker")) ? e.checkMode : 0;
        e.narrow = e.narrow && only.contains(QLatin1String("narrow"));
        e.breaks = e.breaks && only.contains(QLatin1String("breaks"));
    }
    return e;
}

void ApiRun(unsigned seed, WrapMode mode, bool autoExpand, int steps, RunResult& result)
{
    // The step generator; nothing else draws from it, so a seed repeats its steps.
    Random rnd(seed);
    const Extras extras = ExtrasOf(seed);
    TZedMemoModel memo;
    // The memo and the model must share AutoExpand, or the caret's padding past line ends would
    // differ.
    memo.AutoExpand = autoExpand;
    LineModel model;
    model.o.autoExpand = autoExpand;
    // Half the seeds get the "teh"→"the" and "adn"→"and" replacements; the rest start with empty
    // lists.
    if (rnd.Chance(50)) {
        memo.AutoCorrect.OldValue = {QStringLiteral("teh"), QStringLiteral("adn")};
        memo.AutoCorrect.NewValue = {QStringLiteral("the"), QStringLiteral("and")};
        model.o.oldWords = memo.AutoCorrect.OldValue;
        model.o.newWords = memo.AutoCorrect.NewValue;
    }
    if (extras.breaks)
        AddReplacementsWithBreaks(memo, model);
    // Built for every seed but attached only when a mode was drawn.
    StressChecker checker;
    if (extras.checkMode) {
        checker.CheckMode = extras.checkMode;
        checker.SetMemo(&memo);
        model.o.checkMode = extras.checkMode;
    }
    // A width of 12 to 41 columns, or for narrow seeds 1 to 6 columns.
    memo.SetVisibleSize(10, 12 + rnd(30));
    if (extras.narrow)
        memo.SetVisibleSize(10, 1 + rnd(6));
    // The system clipboard holds the same text as the model's, so a paste before any copy agrees.
    // The tab and CRLF in it test the expansion and normalisation on paste.
    model.clipboard = QStringLiteral("clip\tboard\r\n");
    QGuiApplication::clipboard()->setText(model.clipboard);
    Harness h(memo, model);
    // Only the API stress compares the rows with a fresh layout after edits.
    h.checkLayout = true;
    // Start comes before wrapping is switched on, so the first layout of the text happens in
    // SetWordWrap.
    h.Start(InitialText(rnd), rnd);
    if (mode != WrapMode::Off)
        memo.SetWordWrap(wwClientWidth);

    // A random line position. With beyond, 10% of positions lie on a line past the last (Count or
    // Count + 1). The column lies past the line's end by 1 to 4 in 15% of cases and in 0..length
    // otherwise; a line past the end counts as length 0.
    auto anyPos = [&](bool beyond) {
        const int line = beyond && rnd.Chance(10) ? model.Count() + rnd(2) : rnd(model.Count());
        const int len = line < model.Count() ? model.Len(line) : 0;
        return TZedPos{rnd.Chance(15) ? len + 1 + rnd(4) : rnd(len + 1), line};
    };
    // One of the eleven characters of the literal, so typing can build "teh", "adn" or "x" before
    // a word-end key.
    auto typed = [&] { return QString(QChar(u"tehadnxy<b>"[rnd(11)])); };

    // The line list's own calls between the steps (with the replacements that hold breaks),
    // drawn apart so that the other seeds run as they always did.
    Random listRnd(seed * 104729u + 3u);
    // The line list's own calls, which bypass the memo's editing functions.
    auto lineListCall = [&] {
        // The layout before the call: the piece's row, position and length are taken from it.
        const Layout l = LayoutOf(memo);
        // Text() read and written back leaves every line as it was. The model expects only the
        // caret at the start and no selection, and no history entry, hence a Move.
        if (listRnd.Chance(50)) {
            // The rows' text written back: every line stays, the caret goes to the start.
            h.Move(QStringLiteral("Lines().SetText(Lines().Text())"), [&] { memo.Lines().SetText(memo.Lines().Text()); },
                   [&] { model.s.caret = TZedPos{}; model.ClearSelection(); });
            return;
        }
        // A row that is a piece of a longer line: Delete takes the piece (one undo step).
        std::vector<int> pieces;
        // A row is a piece when it continues the row before it or the next row continues it, that
        // is, when it belongs to a wrapped line.
        for (int r = 0; r < int(l.rows.size()); ++r)
            if (l.continues[size_t(r)] || (r + 1 < int(l.rows.size()) && l.continues[size_t(r + 1)]))
                pieces.push_back(r);
        if (pieces.empty())
            return;
        const int row = listRnd.Pick(pieces);
        // The piece's start as a line position and its length in code units; the model deletes
        // exactly that span of its line.
        const TZedPos from = RowToLine(l, TZedPos{0, row});
        const int length = int(l.rows[row].length());
        h.Edit(QStringLiteral("Lines().Delete %1 (piece %2 of %3)").arg(row).arg(Describe(from)).arg(length),
               [&] { memo.Lines().Delete(row); }, [&](const auto&) { model.DeletePiece(from, length); });
    };

    // The loop ends at the first failure; the undo-all check after it returns at once then.
    for (int step = 0; step < steps && !h.Failed(); ++step) {
        // Seeds with breaks spend about 8% of their steps on line-list calls, drawn from listRnd
        // so the step generator's sequence is unchanged.
        if (extras.breaks && listRnd.Chance(8)) {
            lineListCall();
            continue;
        }
        // 24 cases with equal chance: caret moves take two of them, undo one and redo the default.
        switch (rnd(24)) {
        case 0:
        case 1: {
            const TZedPos p = anyPos(false);
            // The model applies its own trimming and padding; the memo gets the row position
            // computed at call time.
            h.Move(QStringLiteral("SetCaret %1").arg(Describe(p)), [&] { memo.SetCaret(h.Row(p)); }, [&] { model.SetCaret(p); });
            break;
        }
        case 2: {
            const TZedPos a = anyPos(true), b = anyPos(true);
            h.Move(QStringLiteral("SetSelection %1 %2").arg(Describe(a), Describe(b)),
                   [&] { memo.SetSelection(h.Row(a), h.Row(b)); }, [&] { model.SetSelection(a, b); });
            break;
        }
        case 3:
            h.Move(QStringLiteral("SelectAll"), [&] { memo.SelectAll(); }, [&] { model.SelectAll(); });
            break;
        case 4: {
            // Bookmark index 0..9 and line -1..Count-1; the model stores the same value at the
            // same index.
            const int index = rnd(10), line = rnd(model.Count() + 1) - 1;
            h.Move(QStringLiteral("SetBookmark %1 %2").arg(index).arg(line), [&] { memo.SetBookmark(index, line); },
                   [&] { model.s.bookmarks[index] = line; });
            break;
        }
        case 5:
            // Toggling wrap clears the model's selection and keeps its caret; the lines themselves
            // do not change.
            if (mode == WrapMode::Toggled && rnd.Chance(50)) {
                const bool on = memo.WordWrap() == wwNone;
                h.Move(QStringLiteral("SetWordWrap %1").arg(on), [&] { memo.SetWordWrap(on ? wwClientWidth : wwNone); },
                       [&] { model.ClearSelection(); });
            } else {
                // Narrow seeds choose 1 to 6 columns 40% of the time, else 8 to 47. Only the rows
                // change, so the model does nothing.
                const int cols = extras.narrow && rnd.Chance(40) ? 1 + rnd(6) : 8 + rnd(40);
                h.Move(QStringLiteral("SetVisibleSize %1").arg(cols), [&] { memo.SetVisibleSize(10, cols); }, [] {});
            }
            break;
        case 6: {
            // The model is given the push function, so deleting a selection before the insertion
            // counts as a state of its own.
            const QString t = Fragment(rnd);
            h.Edit(QStringLiteral("InsertText \"%1\"").arg(t), [&] { memo.InsertText(t); },
                   [&](const auto& stepped) { model.InsertText(t, stepped); });
            break;
        }
        case 7:
        case 8: {
            // 5% of typed characters are two code units, which tests the whole-character rules of
            // overwrite and caret moves.
            const QString c = rnd.Chance(5) ? QStringLiteral("\U0001F600") : typed();
            h.Edit(QStringLiteral("TypeCharacter %1").arg(c), [&] { memo.TypeCharacter(c); },
                   [&](const auto& stepped) { model.TypeCharacter(c, stepped); });
            break;
        }
        case 9: {
            const QString c = typed();
            // No selection handling here: the model's InsertCharacter types at the caret as it
            // stands.
            h.Edit(QStringLiteral("InsertCharacter %1").arg(c), [&] { memo.InsertCharacter(c); },
                   [&](const auto&) { model.InsertCharacter(c); });
            break;
        }
        case 10:
            h.Edit(QStringLiteral("DeleteChar"), [&] { memo.DeleteChar(); }, [&](const auto&) { model.DeleteChar(); });
            break;
        case 11:
            h.Edit(QStringLiteral("Backspace"), [&] { memo.Backspace(); }, [&](const auto&) { model.Backspace(); });
            break;
        case 12:
            h.Edit(QStringLiteral("DeleteWordBack"), [&] { memo.DeleteWordBack(); }, [&](const auto&) { model.DeleteWordBack(); });
            break;
        case 13:
            h.Edit(QStringLiteral("DeleteLine"), [&] { memo.DeleteLine(); }, [&](const auto&) { model.DeleteLine(); });
            break;
        case 14:
            h.Edit(QStringLiteral("NewLine"), [&] { memo.NewLine(); }, [&](const auto&) { model.NewLine(); });
            break;
        case 15: {
            // Shift+Tab in 25% of cases moves the caret back by the tab size instead of inserting
            // blanks.
            const bool shift = rnd.Chance(25);
            h.Edit(QStringLiteral("TabKey %1").arg(shift), [&] { memo.TabKey(shift ? TShiftState(ssShift) : TShiftState(0)); },
                   [&](const auto&) { model.TabKey(shift); });
            break;
        }
        case 16:
            h.Edit(QStringLiteral("DeleteSelection"), [&] { memo.DeleteSelection(); }, [&](const auto&) { model.DeleteSelection(); });
            break;
        case 17:
            // Copy changes no text and makes no record, so it is a Move; cut deletes the selection
            // and is an Edit.
            if (rnd.Chance(50))
                h.Move(QStringLiteral("CopyToClipboard"), [&] { memo.CopyToClipboard(); }, [&] { model.Copy(); });
            else
                h.Edit(QStringLiteral("CutToClipboard"), [&] { memo.CutToClipboard(); }, [&](const auto& s) { model.Cut(s); });
            break;
        case 18:
            h.Edit(QStringLiteral("PasteFromClipboard"), [&] { memo.PasteFromClipboard(); },
                   [&](const auto& stepped) { model.Paste(stepped); });
            break;
        case 19: {
            // 20% of replacements are empty, which makes the call a pure delete of the range.
            const TZedPos a = anyPos(true), b = anyPos(true);
            const QString t = rnd.Chance(20) ? QString() : Fragment(rnd);
            h.Edit(QStringLiteral("ReplaceRange %1 %2 \"%3\"").arg(Describe(a), Describe(b), t),
                   [&] { memo.ReplaceRange(h.Row(a), h.Row(b), t); }, [&](const auto&) { model.ReplaceRange(a, b, t); });
            break;
        }
        case 20: {
            // 0 is Enter, 1 is Tab and 2 is a blank, in the same order for the memo's and the
            // model's key enums.
            const int k = rnd(3);
            const LineModel::Key key = k == 0 ? LineModel::Enter : k == 1 ? LineModel::Tab : LineModel::Blank;
            h.Edit(QStringLiteral("WordEndKey %1").arg(k),
                   [&] { memo.WordEndKey(k == 0 ? wkEnter : k == 1 ? wkTab : wkBlank); },
                   [&](const auto& stepped) { model.WordEndKey(key, false, stepped); });
            break;
        }
        case 21:
            // Overwrite is a mode and makes no record.
            h.Move(QStringLiteral("SetOverwrite"), [&] { memo.SetOverwrite(!memo.Overwrite()); },
                   [&] { model.s.overwrite = !model.s.overwrite; });
            break;
        case 22:
            h.Replay(true, [&] { memo.Undo(); });
            break;
        default:
            h.Replay(false, [&] { memo.Redo(); });
            break;
        }
    }
    // After the steps, every run walks the whole history back and forth.
    h.UndoAllRedoAll([&] { memo.Undo(); }, [&] { memo.Redo(); });
    ++result.seeds;
    result.steps += h.Steps();
    // Counts the seeds that drew each extra for the report.
    result.checkerSeeds += extras.checkMode != 0;
    result.narrowSeeds += extras.narrow;
    result.breakSeeds += extras.breaks;
    if (h.Failed())
        result.failures << QStringLiteral("seed %1: %2").arg(seed).arg(h.Failure());
}

void Report(const char* what, WrapMode mode, const RunResult& r)
{
    std::cout << "memo stress " << what << ", word wrap " << ModeName(mode) << ": " << r.seeds << " seeds, " << r.steps
              << " steps, " << r.failures.size() << " differences" << std::endl;
    // The extras line is printed only when a checker or narrow seed ran; the key stress draws no
    // extras, so it prints no such line.
    if (r.checkerSeeds + r.narrowSeeds > 0)
        std::cout << "  seeds with a checker " << r.checkerSeeds << ", with wrap widths below 7 " << r.narrowSeeds
                  << ", with replacements holding line breaks and line-list calls " << r.breakSeeds << std::endl;
    // At most the first three differences become test failures; the printed count includes them
    // all.
    for (const QString& f : r.failures.mid(0, 3))
        ADD_FAILURE() << f.toStdString();
}

}  // namespace

TEST(MemoStress, ApiEditsAgainstAPlainListOfLines)
{
    const int seeds = EnvInt("QLY_MEMO_STRESS_SEEDS", 200);
    const int steps = EnvInt("QLY_MEMO_STRESS_STEPS", 60);
    // With QLY_MEMO_STRESS_SEED set, each wrap mode runs just that seed.
    const int only = EnvInt("QLY_MEMO_STRESS_SEED", 0);  // one seed alone, to follow it
    for (const WrapMode mode : {WrapMode::Off, WrapMode::On, WrapMode::Toggled}) {
        RunResult r;
        for (int seed = only ? only : 1; seed <= (only ? only : seeds); ++seed)
            ApiRun(unsigned(seed), mode, seed % 4 != 0, steps, r);
        Report("API", mode, r);
    }
}

// ---------------------------------------------------------------------------------------------
// through keys on the window

namespace {

// Every key the key stress presses on the memo (with modifiers), and in the completion list,
// by its key code in the memo's key tables.
const QStringList kKeyOperations = {
    "Key_Left", "Key_Right", "Key_Up", "Key_Down", "Key_PageUp", "Key_PageDown", "Key_Home", "Key_End",
    "Key_Insert", "Key_Delete", "Key_Backspace", "Key_Tab", "Key_Backtab", "Key_Return", "Key_Enter",
    "Key_Space", "Key_A", "Key_C", "Key_V", "Key_X", "Key_Y", "Key_F", "Key_H", "Key_Escape"};
// The entries the coverage test matches against the completion list's key table; README.md lists
// its keys with the "list " prefix.
const QStringList kListKeyOperations = {"Key_Return", "Key_Enter", "Key_Space", "Key_Escape", "Key_Tab",
                                        "Key_Backtab", "Key_Backspace", "Key_Delete", "letters"};
// The edits the key stress reaches only through keys.
const QStringList kKeyEdits = {"AcceptCompletion"};

// The styler is declared first, so it is destroyed after the memo that was handed a pointer to it.
struct KeyMemo {
    TZedWebMemoStyler styler;
    TZedMemo memo;
    // Shows the memo, waits until it is exposed, then makes it the active window and gives it
    // focus, so simulated key clicks reach it.
    KeyMemo(QSize size)
    {
        memo.resize(size);
        memo.SetSyntaxStyles(&styler);
        memo.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&memo));
        QApplication::setActiveWindow(&memo);
        memo.setFocus();
    }
    // A press and release of the key with the modifiers, sent to the memo.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QTest::keyClick(&memo, Qt::Key(key), mods);
        (void)text;
    }
    // Sends the character as a Latin-1 char; callers pass only ASCII characters.
    void Char(QChar c) { QTest::keyClick(&memo, char(c.toLatin1())); }
    // Sends to the completion list instead of the memo: a character when c is set, else the key
    // code.
    void ListKey(int key, char c = 0)
    {
        if (c)
            QTest::keyClick(memo.CompletionList(), c);
        else
            QTest::keyClick(memo.CompletionList(), Qt::Key(key));
    }
};

// The symbols of the first style of the symbol type, which the model uses as Ctrl+Left and
// Ctrl+Right delimiters; a styler without one gives a blank.
QString WordMoveDelimiters(const TZedCustomMemoStyler& styler)
{
    for (int i = 0; i < styler.AllStyles.Count(); ++i)
        if (styler.AllStyles[i]->StyleType == stSymbol)
            return styler.AllStyles[i]->Symbols;
    return QStringLiteral(" ");
}

void KeyRun(unsigned seed, WrapMode mode, int steps, RunResult& result)
{
    Random rnd(seed);
    // A window 180 to 399 pixels wide and 160 high, so the wrapped rows differ from seed to seed.
    KeyMemo w(QSize(180 + rnd(220), 160));
    TZedMemo& memo = w.memo;
    memo.AutoCorrect.OldValue = {QStringLiteral("teh"), QStringLiteral("adn")};
    memo.AutoCorrect.NewValue = {QStringLiteral("the"), QStringLiteral("and")};
    LineModel model;
    model.o.oldWords = memo.AutoCorrect.OldValue;
    model.o.newWords = memo.AutoCorrect.NewValue;
    // The model asks the memo itself which characters are word delimiters, since the styler's
    // symbols count too. The memo lives in w for the whole run.
    model.o.wordDelimiter = [&memo](QChar c) { return memo.IsWordDelimiter(c); };
    // The model's completion entries are the styler's, so Complete and the list agree on what
    // matches.
    model.o.completion = w.styler.AutoCompletionList;
    model.o.wordMoveDelimiters = WordMoveDelimiters(w.styler);
    model.clipboard = QStringLiteral("clip\r\nboard");
    QGuiApplication::clipboard()->setText(model.clipboard);
    // The key stress leaves checkLayout off.
    Harness h(memo, model);
    h.Start(InitialText(rnd), rnd);
    if (mode != WrapMode::Off)
        memo.SetWordWrap(wwClientWidth);

    // A key whose caret move the model takes from the memo (moves by rows, pages, row ends).
    auto follow = [&](const QString& name, int key, Qt::KeyboardModifiers mods) {
        const bool shift = mods & Qt::ShiftModifier;
        h.Move(name, [&] { w.Key(key, mods); }, [&] {
            model.MoveCaretTo(RowToLine(LayoutOf(memo), memo.Caret()), shift);
            if ((mods & Qt::ControlModifier) && shift && (key == Qt::Key_Home || key == Qt::Key_End))
                model.SelectAll();
        });
    };
    auto edit = [&](const QString& name, const std::function<void()>& keys, const std::function<void(const std::function<void()>&)>& onModel) {
        h.Edit(name, keys, onModel);
    };
    // The completion list: its entries for the identifier at the caret when it opened, and as
    // the keys typed into it (not Delete) filtered them.
    QStringList entries, listed;
    // The entries the list opened with that still start with the identifier around the model's
    // caret, ignoring case. Entries "Abc" and "Acd" with the identifier "ab" give "Abc".
    auto filtered = [&] {
        auto ident = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')'); };
        const QString word = LineModel::RunAround(model.s.lines[model.s.caret.Line], model.s.caret.Col, ident).second.toUpper();
        QStringList out;
        for (const QString& e : entries)
            if (e.toUpper().startsWith(word))
                out << e;
        return out;
    };

    // Shift is drawn anew for each step and held 30% of the time; not every case uses it.
    for (int step = 0; step < steps && !h.Failed(); ++step) {
        const bool shift = rnd.Chance(30);
        const Qt::KeyboardModifiers sm = shift ? Qt::ShiftModifier : Qt::NoModifier;
        // 26 cases: the last three go to the default, which places the caret through the API.
        switch (rnd(26)) {
        case 0:
        case 1:
        case 2: {
            // Fourteen characters. The blank goes through WordEndKey, because it may replace the
            // word before it; the others are typed as they are.
            const QChar c = QChar(u"tehadnlcop<>= "[rnd(14)]);
            if (c == QLatin1Char(' '))
                edit(QStringLiteral("key blank"), [&] { w.Char(c); },
                     [&](const auto& s) { model.WordEndKey(LineModel::Blank, false, s); });
            else
                edit(QStringLiteral("key %1").arg(c), [&] { w.Char(c); }, [&](const auto& s) { model.TypeCharacter(c, s); });
            break;
        }
        case 3: {
            // Return 80% of the time and the keypad Enter otherwise; the model handles both as
            // Enter.
            const int key = rnd.Chance(80) ? Qt::Key_Return : Qt::Key_Enter;
            edit(QStringLiteral("Enter"), [&] { w.Key(key); }, [&](const auto& s) { model.WordEndKey(LineModel::Enter, false, s); });
            break;
        }
        case 4: {
            // Shift+Tab as the window system sends it (Backtab) or as Tab with Shift
            const int key = shift && rnd.Chance(50) ? Qt::Key_Backtab : Qt::Key_Tab;
            edit(QStringLiteral("Tab %1").arg(shift), [&] { w.Key(key, sm); },
                 [&](const auto& s) { model.WordEndKey(LineModel::Tab, shift, s); });
            break;
        }
        case 5:
            // Shift+Delete cuts. A plain Delete removes the selection when there is one, else the
            // character at the caret or the break after the line.
            if (shift) {
                edit(QStringLiteral("Shift+Delete"), [&] { w.Key(Qt::Key_Delete, Qt::ShiftModifier); },
                     [&](const auto& s) { model.Cut(s); });
            } else {
                edit(QStringLiteral("Delete"), [&] { w.Key(Qt::Key_Delete); }, [&](const auto&) {
                    if (!model.SelEmpty())
                        model.DeleteSelection();
                    else
                        model.DeleteChar();
                });
            }
            break;
        case 6: {
            // With Ctrl the model deletes the word back without first deleting a selection.
            const bool ctrl = rnd.Chance(25);
            edit(QStringLiteral("Backspace %1 %2").arg(shift).arg(ctrl),
                 [&] { w.Key(Qt::Key_Backspace, sm | (ctrl ? Qt::ControlModifier : Qt::NoModifier)); }, [&](const auto&) {
                     if (ctrl)
                         model.DeleteWordBack();
                     else if (!model.SelEmpty())
                         model.DeleteSelection();
                     else
                         model.Backspace();
                 });
            break;
        }
        case 7:
            // Ctrl+Y deletes the caret's line as DeleteLine does.
            edit(QStringLiteral("Ctrl+Y"), [&] { w.Key(Qt::Key_Y, Qt::ControlModifier); }, [&](const auto&) { model.DeleteLine(); });
            break;
        case 8:
            if (rnd.Chance(50))
                edit(QStringLiteral("Ctrl+V"), [&] { w.Key(Qt::Key_V, Qt::ControlModifier); }, [&](const auto& s) { model.Paste(s); });
            else
                edit(QStringLiteral("Shift+Insert"), [&] { w.Key(Qt::Key_Insert, Qt::ShiftModifier); },
                     [&](const auto& s) { model.Paste(s); });
            break;
        case 9:
            // Copy by Ctrl+C in 50% of cases and by Ctrl+Insert in 25%; the remaining 25% cut with
            // Ctrl+X.
            if (rnd.Chance(50))
                h.Move(QStringLiteral("Ctrl+C"), [&] { w.Key(Qt::Key_C, Qt::ControlModifier); }, [&] { model.Copy(); });
            else if (rnd.Chance(50))
                h.Move(QStringLiteral("Ctrl+Insert"), [&] { w.Key(Qt::Key_Insert, Qt::ControlModifier); }, [&] { model.Copy(); });
            else
                edit(QStringLiteral("Ctrl+X"), [&] { w.Key(Qt::Key_X, Qt::ControlModifier); }, [&](const auto& s) { model.Cut(s); });
            break;
        case 10:
            h.Move(QStringLiteral("Ctrl+A"), [&] { w.Key(Qt::Key_A, Qt::ControlModifier); }, [&] { model.SelectAll(); });
            break;
        case 11:
            // Insert only flips overwrite mode, so it is a Move.
            h.Move(QStringLiteral("Insert"), [&] { w.Key(Qt::Key_Insert); }, [&] { model.s.overwrite = !model.s.overwrite; });
            break;
        case 12:
        case 13: {
            // Plain arrows are computed on lines by the model. Right steps one whole character and
            // may go past the end, where MoveCaretTo pads or stops. Left at column 0 goes to the
            // end of the line above.
            const bool right = rnd.Chance(50);
            const bool ctrl = rnd.Chance(25);
            h.Move(QStringLiteral("%1 %2 %3").arg(right ? "Right" : "Left").arg(shift).arg(ctrl),
                   [&] { w.Key(right ? Qt::Key_Right : Qt::Key_Left, sm | (ctrl ? Qt::ControlModifier : Qt::NoModifier)); },
                   [&] {
                       if (ctrl) {
                           model.WordMove(right, shift);
                       } else if (right) {
                           model.MoveCaretTo(TZedPos{model.CharRight(model.s.caret.Line, model.s.caret.Col), model.s.caret.Line}, shift);
                       } else {
                           const TZedPos c = model.s.caret;
                           if (c.Col > 0)
                               model.MoveCaretTo(TZedPos{std::max(0, model.CharLeft(c.Line, c.Col)), c.Line}, shift);
                           else if (c.Line > 0)  // at the start of the text Left does nothing
                               model.MoveCaretTo(TZedPos{model.Len(c.Line - 1), c.Line - 1}, shift);
                       }
                   });
            break;
        }
        case 14:
        case 15: {
            // The keys whose targets depend on rows or pages, taken from the memo through follow.
            static const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
            const int key = keys[rnd(6)];
            const bool ctrl = rnd.Chance(20);
            // The key code is logged in hexadecimal.
            follow(QStringLiteral("move %1 %2 %3").arg(key, 0, 16).arg(shift).arg(ctrl), key,
                   sm | (ctrl ? Qt::ControlModifier : Qt::NoModifier));
            break;
        }
        case 16:
        case 17: {
            // Ctrl+Space, keys in the list, then accept or close.
            auto ident = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')'); };
            const QString token =
                LineModel::RunAround(model.s.lines[model.s.caret.Line], model.s.caret.Col, ident).second.toUpper();
            entries.clear();
            for (const QString& e : model.o.completion)
                if (e.toUpper().startsWith(token))
                    entries << e;
            // Opening the list changes no text.
            h.Move(QStringLiteral("Ctrl+Space"), [&] { w.Key(Qt::Key_Space, Qt::ControlModifier); }, [] {});
            // The list must show exactly when some entry starts with the identifier at the caret.
            if (memo.CompletionShowing() != !entries.isEmpty()) {
                h.Fail(QStringLiteral("Ctrl+Space %1 the list, expected %2").arg(memo.CompletionShowing() ? "opened" : "did not open")
                           .arg(entries.join(QLatin1Char(','))));
                break;
            }
            if (entries.isEmpty())
                break;
            // Typing in the list narrows listed; Delete leaves it as it is.
            listed = entries;
            // Zero to two keys go to the list, stopping early if it closes.
            for (int k = rnd(3); k > 0 && !h.Failed() && memo.CompletionShowing(); --k) {
                switch (rnd(3)) {
                case 0: {
                    const QChar c = QChar(u"aclnoprt"[rnd(8)]);
                    // A letter typed into the list goes into the text like a typed character and
                    // narrows the entries.
                    edit(QStringLiteral("list key %1").arg(c), [&] { w.ListKey(0, char(c.toLatin1())); }, [&](const auto& s) {
                        model.TypeCharacter(c, s);
                        listed = filtered();
                    });
                    break;
                }
                case 1:
                    edit(QStringLiteral("list Backspace"), [&] { w.ListKey(Qt::Key_Backspace); }, [&](const auto&) {
                        model.Backspace();
                        listed = filtered();
                    });
                    break;
                default:
                    edit(QStringLiteral("list Delete"), [&] { w.ListKey(Qt::Key_Delete); }, [&](const auto&) { model.DeleteChar(); });
                    break;
                }
            }
            if (h.Failed() || !memo.CompletionShowing())
                break;
            // Five outcomes: Escape, Tab or Backtab close the list without changing the text; the
            // other three accept.
            switch (rnd(5)) {
            case 0:
                h.Move(QStringLiteral("list Escape"), [&] { w.ListKey(Qt::Key_Escape); }, [] {});
                break;
            case 1: {
                const int key = rnd.Chance(50) ? Qt::Key_Tab : Qt::Key_Backtab;
                h.Move(QStringLiteral("list Tab"), [&] { w.ListKey(key); }, [] {});
                break;
            }
            default: {
                // Accept with Return 60% of the time, and with Enter or Space 20% each.
                const int key = rnd.Chance(60) ? Qt::Key_Return : rnd.Chance(50) ? Qt::Key_Enter : Qt::Key_Space;
                edit(QStringLiteral("list accept"), [&] { w.ListKey(key); }, [&](const auto& s) {
                    // When no entry is left, accepting changes nothing in the model.
                    if (listed.isEmpty())
                        return;
                    model.CompleteWith(listed.first(), s);  // the first entry as the list stands
                });
                break;
            }
            }
            // Each closing key must leave the list closed.
            if (memo.CompletionShowing())
                h.Fail(QStringLiteral("the completion list stayed open"));
            break;
        }
        case 18:
            // Alt+Backspace undoes and Alt+Shift+Backspace redoes.
            h.Replay(true, [&] { w.Key(Qt::Key_Backspace, Qt::AltModifier); });
            break;
        case 19:
            h.Replay(false, [&] { w.Key(Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier); });
            break;
        case 20: {
            const int index = rnd(10), line = rnd(model.Count() + 1) - 1;
            h.Move(QStringLiteral("SetBookmark %1 %2").arg(index).arg(line), [&] { memo.SetBookmark(index, line); },
                   [&] { model.s.bookmarks[index] = line; });
            break;
        }
        case 21: {
            // keys that change no text: the find and replace events, the parameter hint, Escape
            static const std::pair<int, Qt::KeyboardModifiers> keys[] = {
                {Qt::Key_F, Qt::ControlModifier}, {Qt::Key_H, Qt::ControlModifier},
                {Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Escape, Qt::NoModifier}};
            // Each of the four keys is drawn with equal chance.
            const auto& k = keys[rnd(4)];
            h.Move(QStringLiteral("key %1").arg(k.first, 0, 16), [&] { w.Key(k.first, k.second); }, [] {});
            break;
        }
        case 22:
            // Only the toggled mode changes wrapping or width; in the other modes this step does
            // nothing.
            if (mode == WrapMode::Toggled) {
                if (rnd.Chance(50)) {
                    const bool on = memo.WordWrap() == wwNone;
                    h.Move(QStringLiteral("SetWordWrap %1").arg(on), [&] { memo.SetWordWrap(on ? wwClientWidth : wwNone); },
                           [&] { model.ClearSelection(); });
                } else {
                    // processEvents lets the memo handle the resize before the states are
                    // compared.
                    const int width = 120 + rnd(300);
                    h.Move(QStringLiteral("resize %1").arg(width), [&] {
                        memo.resize(width, 160);
                        QCoreApplication::processEvents();
                    }, [] {});
                }
            }
            break;
        default: {
            // a caret put somewhere by the API between the keys
            const int line = rnd(model.Count());
            // A column up to one past the line's end, so the model's padding or clamping is
            // tested.
            const TZedPos p{rnd(model.Len(line) + 2), line};
            h.Move(QStringLiteral("SetCaret %1").arg(Describe(p)), [&] { memo.SetCaret(h.Row(p)); memo.ClearSelection(); },
                   [&] { model.SetCaret(p); model.ClearSelection(); });
            break;
        }
        }
    }
    // Undo and redo all through the same keys the steps used.
    h.UndoAllRedoAll([&] { w.Key(Qt::Key_Backspace, Qt::AltModifier); },
                     [&] { w.Key(Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier); });
    ++result.seeds;
    result.steps += h.Steps();
    if (h.Failed())
        result.failures << QStringLiteral("seed %1: %2").arg(seed).arg(h.Failure());
}

}  // namespace

TEST(MemoStress, KeysOnTheWindowAgainstAPlainListOfLines)
{
    // Fewer seeds by default than the API stress, because every step here sends real key events to
    // a window.
    const int seeds = EnvInt("QLY_MEMO_STRESS_SEEDS", 30);
    const int steps = EnvInt("QLY_MEMO_STRESS_STEPS", 60);
    const int only = EnvInt("QLY_MEMO_STRESS_SEED", 0);
    for (const WrapMode mode : {WrapMode::Off, WrapMode::On, WrapMode::Toggled}) {
        RunResult r;
        for (int seed = only ? only : 1; seed <= (only ? only : seeds); ++seed)
            KeyRun(unsigned(seed), mode, steps, r);
        Report("keys", mode, r);
    }
}

namespace {

// Reads a file under the source tree; a file that cannot be opened gives an empty string.
QString SourceText(const QString& file)
{
    QFile f(QStringLiteral(QLY_SOURCE_DIR "/") + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The body of a function definition ("Class::Name(" at a line start, up to the next line "}").
QString FunctionBody(const QString& source, const QString& qualifiedName)
{
    // A line that holds the qualified name followed by "(", with no semicolon before the name,
    // which leaves out calls in statements ending on the same line.
    const QRegularExpression head(QStringLiteral("^[^\\n;]*\\b") + QRegularExpression::escape(qualifiedName) + QStringLiteral("\\("),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = head.match(source);
    if (!m.hasMatch())
        return QString();
    // The body ends at the first line that is a lone "}".
    const qsizetype end = source.indexOf(QStringLiteral("\n}\n"), m.capturedEnd());
    return source.mid(m.capturedStart(), end - m.capturedStart());
}

// The distinct Key_ names from the case labels, in the order they first appear.
QStringList KeysOf(const QString& body)
{
    QStringList keys;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("case Qt::(Key_\\w+):")).globalMatch(body);
    while (it.hasNext()) {
        const QString k = it.next().captured(1);
        if (!keys.contains(k))
            keys << k;
    }
    return keys;
}

}  // namespace

// The stress draws its cases from the code: every function that edits the text (it opens an
// edit scope) and every key of the memo's and the completion list's key tables is one of its
// operations, or README.md names it with the reason it is left out.
TEST(MemoStress, CoversEveryEditAndKeyOfTheCode)
{
    const QString readme = SourceText(QStringLiteral("tests/memo/README.md"));
    ASSERT_FALSE(readme.isEmpty());
    // The README's "Left out" section, from its heading to the end of the file.
    const QString leftOut = readme.mid(readme.indexOf(QStringLiteral("## Left out")));
    // A name is covered when it is among the operations or appears in backquotes in that section,
    // with the prefix for list keys, e.g. `list Key_Tab`.
    auto covered = [&](const QString& name, const QStringList& ops, const QString& prefix) {
        return ops.contains(name) || leftOut.contains(QLatin1Char('`') + prefix + name + QLatin1Char('`'));
    };

    QStringList edits;
    // Definitions whose line starts with no blank and holds Class::Name(...), with the closing
    // parenthesis on that line and "{" alone on the next.
    const QRegularExpression def(QStringLiteral("^\\S[^\\n;]*\\b(\\w+)::(\\w+)\\([^\\n]*\\)[^\\n;]*\\n\\{"),
                                 QRegularExpression::MultilineOption);
    for (const QString& file : QDir(QStringLiteral(QLY_SOURCE_DIR "/htmleditor/memo")).entryList({QStringLiteral("*.cpp")})) {
        const QString source = SourceText(QStringLiteral("htmleditor/memo/") + file);
        QRegularExpressionMatchIterator it = def.globalMatch(source);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const qsizetype end = source.indexOf(QStringLiteral("\n}\n"), m.capturedEnd());
            // A function counts as an edit when its body, up to the first lone "}", opens an edit
            // scope.
            if (source.mid(m.capturedEnd(), end - m.capturedEnd()).contains(QStringLiteral("TEditScope scope(")))
                edits << m.captured(2);
        }
    }
    // At least 15 edits must be found, so a pattern that matches nothing cannot pass the loop
    // below vacuously.
    EXPECT_GE(edits.size(), 15) << edits.join(QLatin1Char(' ')).toStdString();
    // Edits reached only by keys count as covered through kKeyEdits.
    for (const QString& e : edits)
        EXPECT_TRUE(covered(e, kApiOperations + kKeyEdits, QString())) << "the stress does not run " << e.toStdString();

    const QStringList memoKeys = KeysOf(FunctionBody(SourceText(QStringLiteral("htmleditor/memo/ZedMemo.cpp")),
                                                     QStringLiteral("TZedCustomMemo::HandleKey")));
    // At least 20 keys, for the same reason as the edit count.
    EXPECT_GE(memoKeys.size(), 20);
    for (const QString& k : memoKeys)
        EXPECT_TRUE(covered(k, kKeyOperations, QString())) << "the key stress does not press " << k.toStdString();
    const QStringList listKeys = KeysOf(FunctionBody(SourceText(QStringLiteral("htmleditor/memo/ZedCompletion.cpp")),
                                                     QStringLiteral("TZedCustomMemo::CompletionKeyDown")));
    // At least 10 list keys; each must be pressed in the list or named in README.md with the "list
    // " prefix.
    EXPECT_GE(listKeys.size(), 10);
    for (const QString& k : listKeys)
        EXPECT_TRUE(covered(k, kListKeyOperations, QStringLiteral("list "))) << "the key stress does not press " << k.toStdString()
                                                                              << " in the completion list";
}
