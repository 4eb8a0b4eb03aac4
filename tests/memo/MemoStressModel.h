#pragma once
// The stress's model of the source memo: a plain list of lines with a caret, a selection,
// bookmarks, markers and a clipboard, and every editing operation written out again on lines
// as the memo's rules describe it. The memo's rows (word wrap) never appear here; the stress
// converts between its rows and these lines with its own reading of the rows' marks.
#include "htmleditor/memo/ZedMemoModel.h"

#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace memostress {

// ---- the memo's rows, read independently of the memo's own conversion ----

struct Layout {
    QStringList rows;
    std::vector<bool> continues;  // row i continues row i - 1 (word wrap)
};

inline Layout LayoutOf(const TZedMemoModel& m)
{
    Layout l;
    l.rows = m.Lines().Strings();
    for (int i = 0; i < l.rows.size(); ++i)
        l.continues.push_back(i > 0 && m.Lines().IsWrapped(i));
    return l;
}

inline QStringList LinesOf(const Layout& l)
{
    QStringList lines;
    for (int i = 0; i < l.rows.size(); ++i) {
        if (l.continues[size_t(i)] && !lines.isEmpty())
            lines.last() += l.rows[i];
        else
            lines << l.rows[i];
    }
    return lines;
}

// A row position as a line position: the columns of the rows before it in its line are added;
// a column beyond a row that another continues counts as the row's end; beyond the last row
// counts on from the last line.
inline TZedPos RowToLine(const Layout& l, TZedPos r)
{
    const int count = int(l.rows.size());
    int lines = 0;
    for (int i = 0; i < count; ++i)
        lines += l.continues[size_t(i)] ? 0 : 1;
    if (r.Line >= count)
        return TZedPos{r.Col, lines - 1 + (r.Line - count + 1)};
    int line = -1;
    for (int i = 0; i <= r.Line; ++i)
        line += l.continues[size_t(i)] ? 0 : 1;
    int col = r.Col;
    if (r.Line + 1 < count && l.continues[size_t(r.Line + 1)])
        col = std::min<int>(col, l.rows[r.Line].length());
    for (int i = r.Line; i > 0 && l.continues[size_t(i)]; --i)
        col += l.rows[i - 1].length();
    return TZedPos{col, line};
}

// A line position as a row position: a position at a wrap break stands at the start of the
// next row; beyond the last line counts on from the last row.
inline TZedPos LineToRow(const Layout& l, TZedPos p)
{
    const int count = int(l.rows.size());
    int line = -1;
    int row = 0;
    for (; row < count; ++row) {
        line += l.continues[size_t(row)] ? 0 : 1;
        if (line == p.Line)
            break;
    }
    if (row == count)
        return TZedPos{p.Col, count - 1 + (p.Line - line)};
    int col = p.Col;
    while (row + 1 < count && l.continues[size_t(row + 1)] && col >= l.rows[row].length()) {
        col -= l.rows[row].length();
        ++row;
    }
    return TZedPos{col, row};
}

// ---- what the memo shows, as lines ----

struct State {
    QStringList lines;
    TZedPos caret, selStart, selEnd, anchor;
    TIntList bookmarks;
    std::vector<std::pair<int, int>> markers;  // (marker id, line) in list order
    bool overwrite = false;
};

inline int TrailingBlankStart(const QString& s)
{
    int n = s.length();
    while (n > 0 && s[n - 1] <= QLatin1Char(' '))
        --n;
    return n;
}

// What the user sees after an undo or redo is the state before (after) the step: the same
// characters on every line and the caret where it was, its line exactly as it was (padding
// blanks included). Blanks at the ends of the other lines are not seen and not kept: the caret
// drops them without a record when it leaves a line, so a line may come back with or without
// them. Empty when they agree, else what differs.
inline QString SeenDifference(const State& memo, const State& expected)
{
    if (memo.lines.size() != expected.lines.size())
        return QStringLiteral("%1 lines, expected %2").arg(memo.lines.size()).arg(expected.lines.size());
    if (memo.caret != expected.caret)
        return QStringLiteral("caret (%1,%2), expected (%3,%4)")
            .arg(memo.caret.Col).arg(memo.caret.Line).arg(expected.caret.Col).arg(expected.caret.Line);
    for (int i = 0; i < memo.lines.size(); ++i) {
        const QString& a = memo.lines[i];
        const QString& b = expected.lines[i];
        const bool caretLine = i == memo.caret.Line;
        if (caretLine ? a != b : a.left(TrailingBlankStart(a)) != b.left(TrailingBlankStart(b)))
            return QStringLiteral("line %1 \"%2\", expected \"%3\"").arg(i).arg(a, b);
    }
    if (memo.bookmarks != expected.bookmarks)
        return QStringLiteral("bookmarks differ");
    if (memo.markers != expected.markers)
        return QStringLiteral("markers differ");
    return QString();
}

// ---- the model ----

struct Options {
    bool autoExpand = true;
    bool autoIndent = true;
    int tabSize = 4;
    // Replacement words (the memo's AutoCorrect lists) and the application's OnWordComplete;
    // neither: no replacement.
    QStringList oldWords, newWords;
    std::function<void(const QString&, QString&)> onWordComplete;
    // The memo's word delimiters (blank, and the styler's symbols when it has one).
    std::function<bool(QChar)> wordDelimiter = [](QChar c) { return c == QLatin1Char(' '); };
    // The styler's completion names; none: completion does not start.
    QStringList completion;
    // The characters that end a word for Ctrl+Left and Ctrl+Right.
    QString wordMoveDelimiters = QStringLiteral(" ");
    // The memo's checker (TZedCheckMode; 0: none) and what its corrections do.
    int checkMode = 0;
    static QString CorrectWord(const QString& w) { return w == QLatin1String("pro") ? QStringLiteral("PRO") : w; }
    static QString CorrectLine(QString l) { return l.replace(QStringLiteral("beta"), QStringLiteral("BETA")); }
};

class LineModel {
public:
    State s;
    Options o;
    QString clipboard;

    int Count() const { return int(s.lines.size()); }
    int Len(int l) const { return int(s.lines[l].length()); }
    bool SelEmpty() const { return s.selStart == s.selEnd; }

    // --- caret and selection ---

    void Pad(int l, int c)
    {
        if (l >= 0 && l < Count() && Len(l) < c)
            s.lines[l] += QString(c - Len(l), QLatin1Char(' '));
    }
    void TrimLeaving(int l)
    {
        if (l >= 0 && l < Count())
            s.lines[l].truncate(TrailingBlankStart(s.lines[l]));
    }
    // The caret on a line at a column: the line it leaves loses its trailing blanks, the line
    // it enters is padded to the column (AutoExpand) or the column stops at the line's end.
    void SetCaret(TZedPos p)
    {
        const int l = std::clamp(p.Line, 0, Count() - 1);
        if (l != s.caret.Line)
            TrimLeaving(s.caret.Line);
        int c = Whole(TZedPos{std::max(0, p.Col), l}).Col;
        if (c > Len(l)) {
            if (o.autoExpand)
                Pad(l, c);
            else
                c = Len(l);
        }
        s.caret = TZedPos{c, l};
    }
    // Where an edit leaves the caret: nothing is trimmed.
    void PlaceCaret(TZedPos p)
    {
        const int l = std::clamp(p.Line, 0, Count() - 1);
        int c = Whole(TZedPos{std::max(0, p.Col), l}).Col;
        if (c > Len(l)) {
            if (o.autoExpand)
                Pad(l, c);
            else
                c = Len(l);
        }
        s.caret = TZedPos{c, l};
    }
    void ClearSelection() { s.selStart = s.selEnd = s.anchor = s.caret; }
    // The selection in order, as whole characters: an edit that keeps the selection may move
    // a character of two code units under one of its ends.
    std::pair<TZedPos, TZedPos> Ordered() const
    {
        TZedPos from = Whole(s.selStart), to = Whole(s.selEnd);
        if (to < from)
            std::swap(from, to);
        return {from, to};
    }
    static bool InsidePair(const QString& line, int col)
    {
        return col > 0 && col < line.length() && line[col - 1].isHighSurrogate() && line[col].isLowSurrogate();
    }
    // A position never cuts a character of two code units: inside one it stands before it.
    TZedPos Whole(TZedPos p) const
    {
        if (p.Line >= 0 && p.Line < Count() && InsidePair(s.lines[p.Line], p.Col))
            --p.Col;
        return p;
    }
    int CharLeft(int l, int c) const { return InsidePair(s.lines[l], c - 1) ? c - 2 : c - 1; }
    int CharRight(int l, int c) const { return InsidePair(s.lines[l], c + 1) ? c + 2 : c + 1; }
    // A key move: with shift the selection grows while the caret stands at the anchor.
    void MoveCaretTo(TZedPos p, bool shift)
    {
        const bool atAnchor = s.caret == s.anchor;
        if (p.Line >= 0 && p.Line < Count() && InsidePair(s.lines[p.Line], p.Col))
            --p.Col;
        SetCaret(p);
        if (shift && atAnchor)
            s.selEnd = s.anchor = s.caret;
        else
            ClearSelection();
    }
    void SetSelection(TZedPos a, TZedPos b)
    {
        s.selStart = Whole(a);
        s.selEnd = Whole(b);
        s.anchor = s.selEnd;
    }
    void SelectAll()
    {
        s.selStart = TZedPos{};
        s.selEnd = TZedPos{Len(Count() - 1), Count() - 1};
        s.anchor = s.selEnd;
    }

    // --- marks follow their lines ---

    void MarksInserted(TZedPos at, int breaks)
    {
        if (breaks <= 0)
            return;
        auto follow = [&](int& line) {
            if (line > at.Line || (line == at.Line && at.Col == 0))
                line += breaks;
        };
        for (int& b : s.bookmarks)
            if (b >= 0)
                follow(b);
        for (auto& m : s.markers)
            follow(m.second);
    }
    void MarksRemoved(int from, int to)
    {
        if (to <= from)
            return;
        auto follow = [&](int& line) {
            if (line > to)
                line -= to - from;
            else if (line > from)
                line = from;
        };
        for (int& b : s.bookmarks)
            if (b >= 0)
                follow(b);
        for (auto& m : s.markers)
            follow(m.second);
    }

    // --- text primitives ---

    static QString Normalise(const QString& text)
    {
        QString r;
        for (int i = 0; i < text.length(); ++i) {
            if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) {
                r += QStringLiteral("\r\n");
                if (text[i] == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                    ++i;
            } else {
                r += text[i];
            }
        }
        return r;
    }
    QString ExpandTabs(QString t) const { return t.replace(QLatin1Char('\t'), QString(o.tabSize, QLatin1Char(' '))); }

    QString TextRange(TZedPos from, TZedPos to) const
    {
        if (Count() == 0 || from.Line >= Count() || !(from < to))
            return QString();
        if (to.Line >= Count())
            to = TZedPos{Len(Count() - 1), Count() - 1};
        if (from.Line == to.Line) {
            const QString& l = s.lines[from.Line];
            const int a = std::min<int>(from.Col, l.length());
            const int b = std::min<int>(to.Col, l.length());
            return b > a ? l.mid(a, b - a) : QString();
        }
        QString r = from.Col < Len(from.Line) ? s.lines[from.Line].mid(from.Col) : QString();
        for (int l = from.Line + 1; l <= to.Line; ++l)
            r += QStringLiteral("\r\n") + (l == to.Line ? s.lines[l].left(to.Col) : s.lines[l]);
        return r;
    }
    QString DeleteRange(TZedPos from, TZedPos to)
    {
        if (to < from)
            std::swap(from, to);
        if (Count() == 0 || from.Line >= Count())
            return QString();
        if (to.Line >= Count())
            to = TZedPos{Len(Count() - 1), Count() - 1};
        const QString text = TextRange(from, to);
        const QString& last = s.lines[to.Line];
        const QString tail = to.Col < last.length() ? last.mid(to.Col) : QString();
        if (to.Line > from.Line)
            Pad(from.Line, from.Col);
        QString& first = s.lines[from.Line];
        if (first.length() > from.Col)
            first.truncate(from.Col);
        first += tail;
        for (int l = to.Line; l > from.Line; --l)
            s.lines.removeAt(l);
        MarksRemoved(from.Line, to.Line);
        return text;
    }
    TZedPos InsertAt(TZedPos at, const QString& text)
    {
        at.Line = std::clamp(at.Line, 0, Count() - 1);
        at.Col = std::max(0, at.Col);
        Pad(at.Line, at.Col);
        QStringList parts;
        int start = 0;
        for (int i = 0; i < text.length(); ++i)
            if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) {
                parts << text.mid(start, i - start);
                if (text[i] == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                    ++i;
                start = i + 1;
            }
        parts << text.mid(start);
        QString& line = s.lines[at.Line];
        if (parts.size() == 1) {
            line.insert(at.Col, parts[0]);
            return TZedPos{at.Col + int(parts[0].length()), at.Line};
        }
        const QString tail = line.mid(at.Col);
        line.truncate(at.Col);
        line += parts[0];
        for (int i = 1; i < parts.size(); ++i)
            s.lines.insert(at.Line + i, parts[i] + (i + 1 == parts.size() ? tail : QString()));
        MarksInserted(at, int(parts.size()) - 1);
        return TZedPos{int(parts.last().length()), at.Line + int(parts.size()) - 1};
    }

    // --- editing operations ---

    void DeleteSelection()
    {
        if (SelEmpty())
            return;
        auto [from, to] = Ordered();
        if (from.Line >= Count()) {
            s.selStart = s.selEnd = s.anchor = s.caret;
            return;
        }
        if (to.Line >= Count())
            to = TZedPos{Len(Count() - 1), Count() - 1};
        from.Col = std::clamp(from.Col, 0, Len(from.Line));
        to.Col = std::clamp(to.Col, 0, Len(to.Line));
        DeleteRange(from, to);
        PlaceCaret(from);
        ClearSelection();
    }
    void InsertText(const QString& raw, const std::function<void()>& step = {})
    {
        if (!SelEmpty()) {
            DeleteSelection();
            if (step)
                step();
        }
        const QString text = ExpandTabs(Normalise(raw));
        if (text.isEmpty())
            return;
        PlaceCaret(InsertAt(s.caret, text));
        ClearSelection();
    }
    void InsertCharacter(const QString& ch)
    {
        const int cl = s.caret.Line, cc = s.caret.Col;
        Pad(cl, cc);
        QString& line = s.lines[cl];
        int advance = int(ch.length());
        if (ch == QLatin1String("\t")) {
            advance = o.tabSize;
            if (s.overwrite)
                Pad(cl, cc + o.tabSize);
            else
                line.insert(cc, QString(o.tabSize, QLatin1Char(' ')));
        } else if (s.overwrite) {
            const int old = cc >= line.length() ? 0 : InsidePair(line, cc + 1) ? 2 : 1;
            line.replace(cc, old, ch);
        } else {
            line.insert(cc, ch);
        }
        PlaceCaret(TZedPos{cc + advance, cl});
        ClearSelection();
    }
    void TypeCharacter(const QString& ch, const std::function<void()>& step = {})
    {
        if (!SelEmpty()) {
            DeleteSelection();
            if (step)
                step();
        }
        InsertCharacter(ch);
    }
    void DeleteChar()
    {
        const int cl = s.caret.Line, cc = s.caret.Col;
        TZedPos to;
        if (cc < Len(cl)) {
            to = TZedPos{CharRight(cl, cc), cl};
        } else if (cl + 1 < Count()) {
            Pad(cl, cc);
            to = TZedPos{0, cl + 1};
        } else {
            return;
        }
        const TZedPos from = s.caret;
        if (DeleteRange(from, to).isEmpty())
            return;
        PlaceCaret(from);
    }
    void PlainBackspace(bool& joined, bool& moved)
    {
        joined = moved = false;
        const int cl = s.caret.Line, cc = s.caret.Col;
        if (cc == 0 && cl == 0)
            return;
        TZedPos from;
        const TZedPos to = s.caret;
        if (cc > 0) {
            from = TZedPos{std::max(0, CharLeft(cl, cc)), cl};
        } else {
            from = TZedPos{Len(cl - 1), cl - 1};
            joined = true;
        }
        if (DeleteRange(from, to).isEmpty()) {
            joined = false;
            return;
        }
        moved = true;
        PlaceCaret(from);
    }
    void Backspace()
    {
        bool joined, moved;
        PlainBackspace(joined, moved);
    }
    void DeleteWordBack()
    {
        for (;;) {
            bool joined, moved;
            PlainBackspace(joined, moved);
            if (!moved || joined || s.caret.Col == 0)
                break;
            const QString& l = s.lines[s.caret.Line];
            if (s.caret.Col <= l.length() && l[s.caret.Col - 1] == QLatin1Char(' '))
                break;
        }
    }
    void DeleteLine()
    {
        const int cl = s.caret.Line;
        const int count = Count();
        for (size_t i = 0; i < s.markers.size(); ++i)
            if (s.markers[i].second == cl) {
                s.markers.erase(s.markers.begin() + std::ptrdiff_t(i));
                break;
            }
        TZedPos after;
        if (count == 1) {
            s.lines[0].clear();
        } else if (cl == count - 1) {
            s.lines.removeAt(cl);
            after = TZedPos{0, cl - 1};
        } else {
            s.lines.removeAt(cl);
            after = TZedPos{0, cl};
        }
        if (count > 1) {
            for (int& b : s.bookmarks)
                if (b > cl || (b == cl && b > 0))
                    --b;
            for (auto& m : s.markers)
                if (m.second >= cl + 1)
                    --m.second;
        }
        PlaceCaret(after);
        ClearSelection();
    }
    void NewLine()
    {
        const int cl = s.caret.Line, cc = s.caret.Col;
        Pad(cl, cc);
        const QString line = s.lines[cl];
        int lead = 0;
        while (lead < std::min<int>(cc, line.length()) && line[lead] == QLatin1Char(' '))
            ++lead;
        const QString indent = o.autoIndent ? QString(lead, QLatin1Char(' ')) : QString();
        QString head = line.left(cc);
        QString tail = line.mid(cc);
        head.truncate(TrailingBlankStart(head));
        tail.truncate(TrailingBlankStart(tail));
        if (o.autoIndent) {
            int t = 0;
            while (t < tail.length() && tail[t] == QLatin1Char(' '))
                ++t;
            tail.remove(0, t);
        }
        s.lines[cl] = head;
        s.lines.insert(cl + 1, indent + tail);
        MarksInserted(TZedPos{cc, cl}, 1);
        PlaceCaret(TZedPos{int(indent.length()), cl + 1});
        ClearSelection();
    }
    void TabKey(bool shift)
    {
        if (shift)
            MoveCaretTo(TZedPos{std::max(0, s.caret.Col - o.tabSize), s.caret.Line}, false);
        else
            InsertCharacter(QStringLiteral("\t"));
    }
    void ReplaceRange(TZedPos from, TZedPos to, const QString& raw)
    {
        if (to < from)
            std::swap(from, to);
        auto clampToText = [&](TZedPos p) {
            const int last = Count() - 1;
            if (p.Line > last)
                return TZedPos{Len(last), last};
            p.Line = std::max(0, p.Line);
            p.Col = std::clamp(p.Col, 0, Len(p.Line));
            return p;
        };
        from = Whole(clampToText(from));
        to = Whole(clampToText(to));
        const QString text = ExpandTabs(Normalise(raw));
        DeleteRange(from, to);
        PlaceCaret(InsertAt(from, text));
        ClearSelection();
    }
    QString SelText() const
    {
        const auto [from, to] = Ordered();
        return TextRange(from, to);
    }
    void Copy() { clipboard = SelText(); }
    void Cut(const std::function<void()>& step = {})
    {
        Copy();
        DeleteSelection();
        (void)step;
    }
    void Paste(const std::function<void()>& step = {})
    {
        const QString text = Normalise(clipboard);
        if (text.isEmpty())
            return;
        InsertText(text, step);
        ClearSelection();
    }

    // The run of characters around a column that the predicate does not call delimiters.
    static std::pair<int, QString> RunAround(const QString& l, int col, const std::function<bool(QChar)>& delim)
    {
        col = std::clamp(col, 0, int(l.length()));
        int a = col;
        while (a > 0 && !delim(l[a - 1]))
            --a;
        int b = col;
        while (b < l.length() && !delim(l[b]))
            ++b;
        return {a, l.mid(a, b - a)};
    }
    QString Replacement(const QString& word) const
    {
        const int i = o.oldWords.indexOf(word);
        QString r = i >= 0 && i < o.newWords.size() ? o.newWords[i] : word;
        if (o.onWordComplete)
            o.onWordComplete(word, r);
        return r;
    }
    // A word replaced by text that may hold line breaks and tabs (put in as InsertText puts
    // text): a caret behind the word stays behind the replacement, one below it moves down by
    // the breaks.
    void ReplaceWord(TZedPos at, const QString& word, const QString& raw)
    {
        const QString text = ExpandTabs(Normalise(raw));
        const int oldEnd = at.Col + int(word.length());
        DeleteRange(at, TZedPos{oldEnd, at.Line});
        const TZedPos end = InsertAt(at, text);
        if (s.caret.Line == at.Line && s.caret.Col >= oldEnd)
            s.caret = TZedPos{end.Col + s.caret.Col - oldEnd, end.Line};
        else if (s.caret.Line > at.Line)
            s.caret.Line += end.Line - at.Line;
    }
    // Enter, Tab or blank typed (the word before the caret may be replaced). step() marks where
    // the memo's history takes a step of its own.
    enum Key { Enter, Tab, Blank };
    void WordEndKey(Key key, bool shift, const std::function<void()>& step)
    {
        auto handle = [&] {
            switch (key) {
            case Enter: NewLine(); break;
            case Tab: TabKey(shift); break;
            case Blank: TypeCharacter(QStringLiteral(" "), step); break;
            }
        };
        const bool wanted = !o.oldWords.isEmpty() || o.onWordComplete;
        if (wanted && SelEmpty() && o.checkMode == 0) {
            const auto [col, word] = RunAround(s.lines[s.caret.Line], s.caret.Col, o.wordDelimiter);
            const int line = s.caret.Line;
            const int end = col + int(word.length());
            if (!word.isEmpty() && end == s.caret.Col && end <= Len(line)) {
                const QString newWord = Replacement(word);
                handle();
                if (newWord == word || line >= Count() || s.lines[line].mid(col, word.length()) != word)
                    return;
                step();
                ReplaceWord(TZedPos{col, line}, word, newWord);
                return;
            }
        }
        auto replaceWord = [&](const std::function<QString(const QString&)>& by) {
            const auto [col, word] = RunAround(s.lines[s.caret.Line], s.caret.Col, o.wordDelimiter);
            const QString newWord = ExpandTabs(Normalise(by(word)));
            if (newWord != word)
                ReplaceWord(TZedPos{col, s.caret.Line}, word, newWord);
        };
        if (wanted)
            replaceWord([this](const QString& w) { return Replacement(w); });
        // The checker: Enter corrects the line (the caret goes to its end), Tab and blank the
        // word; the other modes only check.
        if (o.checkMode == 1 && key == Enter) {
            s.lines[s.caret.Line] = Options::CorrectLine(s.lines[s.caret.Line]);
            s.caret.Col = Len(s.caret.Line);
        } else if (o.checkMode == 3 && key != Enter) {
            replaceWord([](const QString& w) { return Options::CorrectWord(w); });
        }
        // the replacement and the key are one step: no step() between them
        auto noStep = [] {};
        switch (key) {
        case Enter: NewLine(); break;
        case Tab: TabKey(shift); break;
        case Blank: TypeCharacter(QStringLiteral(" "), noStep); break;
        }
    }
    // The line list's Delete of a row that is a piece of a longer line (word wrap): the piece
    // goes, the caret stays on its text.
    void DeletePiece(TZedPos from, int length)
    {
        const TZedPos old = s.caret;
        DeleteRange(from, TZedPos{from.Col + length, from.Line});
        TZedPos back = old;
        if (old.Line == from.Line && old.Col > from.Col)
            back.Col = std::max(from.Col, old.Col - length);
        PlaceCaret(back);
        ClearSelection();
    }
    // Ctrl+Space then Enter: false when no entry fits the identifier at the caret (no popup).
    bool Complete(const std::function<void()>& step)
    {
        if (o.completion.isEmpty())
            return false;
        auto ident = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')'); };
        const auto [col, word] = RunAround(s.lines[s.caret.Line], s.caret.Col, ident);
        const QString token = word.toUpper();
        QString entry;
        for (const QString& e : o.completion)
            if (e.toUpper().startsWith(token)) {
                entry = e;
                break;
            }
        if (entry.isEmpty())
            return false;
        CompleteWith(entry, step);
        return true;
    }
    // An entry accepted: it takes the place of the identifier around the caret.
    void CompleteWith(const QString& entry, const std::function<void()>& step)
    {
        auto ident = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')'); };
        const auto [col, word] = RunAround(s.lines[s.caret.Line], s.caret.Col, ident);
        const int line = s.caret.Line;
        SetCaret(TZedPos{col + int(word.length()), line});
        step();
        ReplaceRange(TZedPos{col, line}, TZedPos{col + int(word.length()), line}, entry);
    }
    // Ctrl+Left, Ctrl+Right.
    void WordMove(bool right, bool shift)
    {
        const int line = s.caret.Line;
        const QString l = s.lines[line];
        const int len = l.length();
        auto delim = [&](QChar c) { return o.wordMoveDelimiters.contains(c); };
        int col = s.caret.Col;
        if (!right) {
            if (--col < 0) {
                if (line > 0)
                    MoveCaretTo(TZedPos{Len(line - 1), line - 1}, shift);
                return;
            }
            while (col > 0 && (col >= len || !(delim(l[col - 1]) && l[col] != QLatin1Char(' '))))
                --col;
        } else {
            if (++col > len) {
                if (line + 1 < Count())
                    MoveCaretTo(TZedPos{0, line + 1}, shift);
                return;
            }
            while (col < len && (!delim(l[col - 1]) || l[col] == QLatin1Char(' ')))
                ++col;
        }
        MoveCaretTo(TZedPos{col, line}, shift);
    }
};

}  // namespace memostress
