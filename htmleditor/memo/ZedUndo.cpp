#include "htmleditor/memo/ZedUndo.h"

#include "htmleditor/memo/ZedMemoModel.h"

#include <QHash>

namespace {

// The lines of a text with their trailing blanks dropped.
QStringList TrimmedLines(const QString& text)
{
    QStringList lines;
    int start = 0;
    auto add = [&](int end) {
        int e = end;
        while (e > start && text[e - 1] == QLatin1Char(' '))
            --e;
        lines << text.mid(start, e - start);
    };
    for (int i = 0; i < text.length(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            add(i);
            if (c == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    add(text.length());
    return lines;
}

// Whether the text found in the memo is the one a record holds: line breaks of any kind are
// alike, and blanks at line ends do not count (leaving a line drops them without a record).
bool SameText(const QString& a, const QString& b)
{
    return a == b || TrimmedLines(a) == TrimmedLines(b);
}

// The position behind text standing at a position.
TZedPos EndOf(const TZedMemoModel& m, TZedPos at, const QString& text)
{
    int len = 0;
    int breaks = 0;
    int lastLen = 0;
    for (int i = 0; i < text.length(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++breaks;
            len += 2;
            lastLen = 0;
        } else {
            ++len;
            ++lastLen;
        }
    }
    (void)m;
    if (breaks == 0)
        return TZedPos{at.Col + lastLen, at.Line};
    return TZedPos{lastLen, at.Line + breaks};
}

// How many line breaks a text holds (CR LF counts once).
int Breaks(const QString& text)
{
    int n = 0;
    for (int i = 0; i < text.length(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ++n;
            if (c == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        }
    }
    return n;
}

// What the lines of a span hold, blanks at their ends aside; a line outside the text counts
// as absent.
size_t SpanSeen(const TZedMemoStrings& lines, TUndo::TSpan span)
{
    size_t seen = qHash(span.Last - span.First);
    for (int i = span.First; i <= span.Last; ++i) {
        if (i < 0 || i >= lines.Count()) {
            seen = qHashMulti(0, seen, 2);
            continue;
        }
        const QString& s = lines.Strings()[i];
        qsizetype n = s.size();
        while (n > 0 && s[n - 1] == QLatin1Char(' '))
            --n;
        seen = qHashMulti(0, seen, 1, qHash(QStringView(s).left(n)));
    }
    return seen;
}

}  // namespace

// --- TUndo ---

TUndo::TSpan TUndo::Span(bool) const
{
    return {std::min(Before.Line, After.Line), std::max(Before.Line, After.Line)};
}

void TUndo::Note(bool after)
{
    if (!Memo)
        return;
    Seen[after ? 1 : 0] = SpanSeen(Memo->Lines(), Span(after));
    Noted[after ? 1 : 0] = true;
}

bool TUndo::Replay(bool undo)
{
    if (!Memo)
        return false;
    // An undo starts from the text the step left, a redo from the text it found.
    const int from = undo ? 1 : 0;
    if (Noted[from] && SpanSeen(Memo->Lines(), Span(undo)) != Seen[from])
        return false;
    if (!(undo ? PerformUndo() : PerformRedo()))
        return false;
    Note(!undo);
    return true;
}

// --- TInsertCharUndo ---

TUndo::TSpan TInsertCharUndo::Span(bool after) const
{
    return {Before.Line, Before.Line + (after ? Breaks(Text) : 0)};
}

bool TInsertCharUndo::Append(TUndo* other)
{
    auto* o = dynamic_cast<TInsertCharUndo*>(other);
    if (!o || o->Before != After || HasTrims() || o->HasTrims())
        return false;
    Text += o->Text;
    After = o->After;
    return true;
}

bool TInsertCharUndo::PerformUndo()
{
    TZedMemoStrings& lines = Memo->Lines();
    if (HasTrims()) {
        const int l = Before.Line;
        if (l + 1 >= lines.Count())
            return false;
        const int indent = Text.length() - 1;
        if (!lines.Get(l + 1).startsWith(Text.mid(1)))
            return false;
        const QString moved = lines.Get(l + 1).mid(indent);
        // The head lost its trailing blanks at the break; blanks there now came with a caret.
        QString& head = lines.RawLine(l);
        int headEnd = head.length();
        while (headEnd > 0 && head[headEnd - 1] <= QLatin1Char(' '))
            --headEnd;
        head.truncate(headEnd);
        head += HeadTrim + LeadTrim + moved + TailTrim;
        lines.RawDelete(l + 1);
        Memo->InvalidateStates(l);
        Memo->MarksBreaksRemoved(l, l + 1);
        return true;
    }
    if (!SameText(Memo->RawTextRange(Before, After), Text))
        return false;
    Memo->RawDeleteRange(Before, After);
    return true;
}

bool TInsertCharUndo::PerformRedo()
{
    TZedMemoStrings& lines = Memo->Lines();
    if (HasTrims()) {
        const int l = Before.Line;
        if (l >= lines.Count())
            return false;
        // Split again and drop the blanks as the line break did; blanks that leaving a line
        // dropped meanwhile are simply not there any more.
        const QString line = lines.Get(l);
        QString head = line.left(Before.Col);
        QString core = line.mid(Before.Col);
        while (head.endsWith(QLatin1Char(' ')))
            head.chop(1);
        while (core.endsWith(QLatin1Char(' ')))
            core.chop(1);
        int lead = 0;
        while (lead < LeadTrim.length() && lead < core.length() && core[lead] == QLatin1Char(' '))
            ++lead;
        core.remove(0, lead);
        lines.RawLine(l) = head;
        lines.RawInsert(l + 1, Text.mid(1) + core);
        Memo->InvalidateStates(l);
        Memo->MarksBreaksInserted(Before, 1);
        return true;
    }
    Memo->RawInsertAt(Before, Text);
    return true;
}

// --- TOverwriteUndo ---

TUndo::TSpan TOverwriteUndo::Span(bool) const
{
    return {Before.Line, Before.Line};
}

bool TOverwriteUndo::Append(TUndo* other)
{
    auto* o = dynamic_cast<TOverwriteUndo*>(other);
    if (!o || o->Before != After)
        return false;
    Text += o->Text;
    Replaced += o->Replaced;
    After = o->After;
    return true;
}

bool TOverwriteUndo::PerformUndo()
{
    TZedMemoStrings& lines = Memo->Lines();
    if (Before.Line >= lines.Count())
        return false;
    QString& line = lines.RawLine(Before.Line);
    if (line.mid(Before.Col, Text.length()) != Text)
        return false;
    line.replace(Before.Col, Text.length(), Replaced);
    Memo->InvalidateStates(Before.Line);
    return true;
}

bool TOverwriteUndo::PerformRedo()
{
    TZedMemoStrings& lines = Memo->Lines();
    if (Before.Line >= lines.Count())
        return false;
    QString& line = lines.RawLine(Before.Line);
    if (line.length() < Before.Col)
        line += QString(Before.Col - line.length(), QLatin1Char(' '));
    line.replace(Before.Col, Replaced.length(), Text);
    Memo->InvalidateStates(Before.Line);
    return true;
}

// --- TDeleteCharUndo ---

TUndo::TSpan TDeleteCharUndo::Span(bool after) const
{
    const TZedPos at = Backspace ? After : Before;
    return {at.Line, at.Line + (after ? 0 : Breaks(Text))};
}

bool TDeleteCharUndo::Append(TUndo* other)
{
    auto* o = dynamic_cast<TDeleteCharUndo*>(other);
    if (!o || o->Backspace != Backspace || o->Before != After)
        return false;
    // Both kinds keep the characters in the order they stood in the line.
    if (Backspace)
        Text = o->Text + Text;
    else
        Text += o->Text;
    After = o->After;
    return true;
}

bool TDeleteCharUndo::PerformUndo()
{
    Memo->RawInsertAt(Backspace ? After : Before, Text);
    return true;
}

bool TDeleteCharUndo::PerformRedo()
{
    const TZedPos from = Backspace ? After : Before;
    const TZedPos to = EndOf(*Memo, from, Text);
    if (!SameText(Memo->RawTextRange(from, to), Text))
        return false;
    Memo->RawDeleteRange(from, to);
    return true;
}

// --- TDeleteLineUndo ---

TUndo::TSpan TDeleteLineUndo::Span(bool after) const
{
    // The line and the one that takes its place (for the last line: the end of the text).
    switch (LineKind) {
    case Only:
        return {0, 1};
    case Last:
        return after ? TSpan{LineIndex - 1, LineIndex} : TSpan{LineIndex - 1, LineIndex + 1};
    case Inner:
        break;
    }
    return after ? TSpan{LineIndex, LineIndex} : TSpan{LineIndex, LineIndex + 1};
}

bool TDeleteLineUndo::PerformUndo()
{
    TZedMemoStrings& lines = Memo->Lines();
    switch (LineKind) {
    case Only:
        if (lines.Count() == 0)
            lines.RawInsert(0, QString());
        if (!lines.Get(0).trimmed().isEmpty())
            return false;
        lines.RawLine(0) = Text;
        Memo->InvalidateStates(0);
        break;
    case Last:
        lines.RawInsert(lines.Count(), Text);
        break;
    case Inner:
        lines.RawInsert(std::min(LineIndex, lines.Count()), Text);
        Memo->MarksBreaksInserted(TZedPos{0, LineIndex}, 1);
        break;
    }
    return true;
}

bool TDeleteLineUndo::PerformRedo()
{
    TZedMemoStrings& lines = Memo->Lines();
    if (LineIndex >= lines.Count() || !SameText(lines.Get(LineIndex), Text))
        return false;
    if (LineKind == Only) {
        lines.RawLine(0).clear();
        Memo->InvalidateStates(0);
    } else {
        lines.RawDelete(LineIndex);
        Memo->MarksLineDeleted(LineIndex);
    }
    return true;
}

// --- TDeleteBufUndo ---

TUndo::TSpan TDeleteBufUndo::Span(bool after) const
{
    return {SelStart.Line, after ? SelStart.Line : SelEnd.Line};
}

bool TDeleteBufUndo::PerformUndo()
{
    Memo->RawInsertAt(SelStart, Text);
    Memo->SetSelection(SelStart, SelEnd);
    return true;
}

bool TDeleteBufUndo::PerformRedo()
{
    if (!SameText(Memo->RawTextRange(SelStart, SelEnd), Text))
        return false;
    Memo->RawDeleteRange(SelStart, SelEnd);
    return true;
}

// --- TPasteUndo ---

TUndo::TSpan TPasteUndo::Span(bool after) const
{
    return {Before.Line, Before.Line + (after ? Breaks(Text) : 0)};
}

bool TPasteUndo::PerformUndo()
{
    if (!SameText(Memo->RawTextRange(Before, After), Text))
        return false;
    Memo->RawDeleteRange(Before, After);
    return true;
}

bool TPasteUndo::PerformRedo()
{
    Memo->RawInsertAt(Before, Text);
    return true;
}

// --- TReplaceUndo ---

namespace {

// Replaces `from` standing at a position by `to`; false when the text there is not `from`.
bool ReplaceAt(TZedMemoModel* memo, TZedPos at, const QString& from, const QString& to)
{
    const TZedPos end = EndOf(*memo, at, from);
    if (!SameText(memo->RawTextRange(at, end), from))
        return false;
    memo->RawDeleteRange(at, end);
    memo->RawInsertAt(at, to);
    return true;
}

}  // namespace

TUndo::TSpan TReplaceUndo::Span(bool after) const
{
    return {At.Line, At.Line + Breaks(after ? Text : Replaced)};
}

bool TReplaceUndo::PerformUndo() { return ReplaceAt(Memo, At, Text, Replaced); }

bool TReplaceUndo::PerformRedo() { return ReplaceAt(Memo, At, Replaced, Text); }

// --- TGroupUndo ---

bool TGroupUndo::PerformUndo()
{
    // A record refused halfway leaves notes of the records replayed before it; the history
    // puts the whole text back then, and they are noted again before they are next needed.
    for (auto it = Records.rbegin(); it != Records.rend(); ++it) {
        (*it)->Memo = Memo;
        if (!(*it)->Replay(true))
            return false;
    }
    return true;
}

bool TGroupUndo::PerformRedo()
{
    for (const auto& r : Records) {
        r->Memo = Memo;
        if (!r->Replay(false))
            return false;
    }
    return true;
}

// --- TZedUndoList ---

void TZedUndoList::BeginGroup()
{
    if (!m_group)
        m_group = std::make_unique<TGroupUndo>();
}

namespace {

// A record merged into another: the other's end state becomes the merged one's.
void TakeOverEnd(TUndo& into, TUndo& merged)
{
    into.MarksAfter = merged.MarksAfter;
    into.LengthAfter = merged.LengthAfter;
    for (auto& m : merged.Spare)
        into.Spare.push_back(std::move(m));
    merged.Spare.clear();
}

}  // namespace

void TZedUndoList::EndGroup(TZedMemoModel& by, TZedPos start)
{
    std::unique_ptr<TGroupUndo> group = std::move(m_group);
    if (!group || group->Records.empty())
        return;
    // The step begins where the action found the caret and ends where it left it (a checker
    // may move the caret before the first record, a key after the last one).
    const TZedPos caret = by.Caret();
    if (group->Records.size() == 1 && group->Records.front()->Before == start && group->Records.front()->After == caret) {
        Add(std::move(group->Records.front()), by);
        return;
    }
    group->MadeBy = &by;
    group->Before = start;
    group->After = caret;
    group->MarksBefore = group->Records.front()->MarksBefore;
    group->MarksAfter = by.Marks();
    group->LengthBefore = group->Records.front()->LengthBefore;
    group->LengthAfter = by.Lines().Get(caret.Line).length();
    for (const auto& r : group->Records) {
        for (auto& m : r->Spare)
            group->Spare.push_back(std::move(m));
        r->Spare.clear();
    }
    Add(std::move(group), by);
}

void TZedUndoList::Changed(TZedMemoModel& by)
{
    by.UndoChanged();
    if (m_memo && m_memo != &by)
        m_memo->UndoChanged();
}

void TZedUndoList::Add(std::unique_ptr<TUndo> record, TZedMemoModel& by)
{
    if (m_performing || !record)
        return;
    // Each record notes what its step left in the text: an undo checks it is still there.
    record->MadeBy = &by;
    if (m_group) {
        if (!m_group->Records.empty() && m_group->Records.back()->MadeBy == &by && m_group->Records.back()->Append(record.get())) {
            TakeOverEnd(*m_group->Records.back(), *record);
            m_group->Records.back()->Memo = &by;
            m_group->Records.back()->Note(true);
            return;
        }
        record->Memo = &by;
        record->Note(true);
        m_group->Records.push_back(std::move(record));
        return;
    }
    if (!m_records.empty() && m_pos == 0 && m_records.front()->MadeBy == &by && m_records.front()->Append(record.get())) {
        TakeOverEnd(*m_records.front(), *record);
        m_records.front()->Memo = &by;
        m_records.front()->Note(true);
        Changed(by);
        return;
    }
    record->Memo = &by;
    record->Note(true);
    while (m_pos > 0 && !m_records.empty()) {
        m_records.pop_front();
        --m_pos;
    }
    m_pos = 0;
    m_records.push_front(std::move(record));
    while (int(m_records.size()) > m_limit)
        m_records.pop_back();
    Changed(by);
}

bool TZedUndoList::Replay(bool undo, TZedMemoModel& m)
{
    if (!(undo ? CanUndo() : CanRedo()))
        return false;
    const bool autoIndent = m.AutoIndent;
    m.AutoIndent = false;
    bool ok = false;
    {
        // The records replay on lines (the unwrapped text).
        TZedMemoModel::TEditScope scope(m);
        TUndo* rec = m_records[size_t(undo ? m_pos : m_pos - 1)].get();
        rec->Memo = &m;  // a shared history replays in the memo attached now
        // A record that no longer fits the text is refused: the text, the caret and the
        // history stay as they were.
        TZedMemoModel::TTextState saved = m.SaveTextState();
        m_performing = true;
        const TZedPos start = undo ? rec->After : rec->Before;
        const TZedPos end = undo ? rec->Before : rec->After;
        m.m_caretCol = start.Col;  // the line is padded no further than the record needs
        m.SetCaretLine(start.Line);
        m.SetCaretCol(start.Col);
        m.ClearSelection();
        m.SetLineLength(start.Line, undo ? rec->LengthAfter : rec->LengthBefore);
        const bool notify = m.Notifications();
        m.SetNotifications(false);
        ok = rec->Replay(undo);
        m.SetNotifications(notify);
        if (ok) {
            const TZedPos sel[2] = {m.SelStartPos(), m.SelEndPos()};
            m.SetLineLength(end.Line, undo ? rec->LengthBefore : rec->LengthAfter);
            m.PlaceCaret(end);
            if (undo && sel[0] != sel[1])
                m.SetSelection(sel[0], sel[1]);
            else
                m.ClearSelection();
            // Bookmarks and markers as they were before (after) the step. A step another memo
            // on a shared text made knew that memo's marks: here the marks followed the lines.
            if (rec->MadeBy == &m) {
                if (undo)
                    m.ApplyMarks(rec->MarksBefore, rec->MarksAfter, rec->Spare);
                else
                    m.ApplyMarks(rec->MarksAfter, rec->MarksBefore, rec->Spare);
            }
            m_pos += undo ? 1 : -1;
            m.LinesChanged();
        } else {
            m.RestoreTextState(saved);
        }
        m_performing = false;
    }
    m.AutoIndent = autoIndent;
    if (ok)
        Changed(m);
    return ok;
}

bool TZedUndoList::Undo(TZedMemoModel& in)
{
    return Replay(true, in);
}

bool TZedUndoList::Redo(TZedMemoModel& in)
{
    return Replay(false, in);
}

void TZedUndoList::Clear(bool notify)
{
    m_records.clear();
    m_pos = 0;
    if (notify && m_memo)
        m_memo->UndoChanged();
}

void TZedUndoList::Forget(const TZedMemoModel* memo)
{
    for (auto& r : m_records) {
        if (r->MadeBy == memo)
            r->MadeBy = nullptr;
        if (auto* g = dynamic_cast<TGroupUndo*>(r.get()))
            for (auto& part : g->Records)
                if (part->MadeBy == memo)
                    part->MadeBy = nullptr;
    }
}

void TZedUndoList::SetLimit(int limit)
{
    limit = std::clamp(limit, 1, 100);
    if (limit == m_limit)
        return;
    m_limit = limit;
    Clear();
}
