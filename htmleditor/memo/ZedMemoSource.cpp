#include "htmleditor/memo/ZedMemoSource.h"

#include "htmleditor/memo/ZedMemoModel.h"

#include <algorithm>

TZedMemoSource::TZedMemoSource(QObject* owner) : QObject(owner), m_lines(nullptr), m_bookmarks(10, -1)
{
    m_lines.RawInsert(0, QString());
}

TZedMemoSource::~TZedMemoSource()
{
    // Memos still using the text go back to their own.
    const std::vector<TZedMemoModel*> users = m_users;
    for (TZedMemoModel* memo : users)
        memo->SetMemoSource(nullptr);
}

void TZedMemoSource::SetSyntaxStyler(TZedCustomMemoStyler* styler)
{
    m_styler = styler;
    if (m_memo)
        m_memo->SetSyntaxStyles(styler);
}

void TZedMemoSource::SetLines(const QStringList& lines)
{
    if (m_memo) {
        m_memo->SetLines(lines);
        return;
    }
    m_lines.RawClear();
    for (const QString& l : lines)
        m_lines.RawInsert(m_lines.Count(), l);
    if (m_lines.Count() == 0)
        m_lines.RawInsert(0, QString());
    for (TZedMemoModel* memo : m_users)
        memo->LinesRebound();
}

bool TZedMemoSource::ReadOnly() const
{
    return m_memo ? m_memo->ReadOnly : m_readOnly;
}

void TZedMemoSource::SetReadOnly(bool value)
{
    if (m_memo)
        m_memo->ReadOnly = value;
    else
        m_readOnly = value;
}

std::vector<TZedMemoSource::TPlaces> TZedMemoSource::KeepPlaces(const TZedMemoModel* except) const
{
    std::vector<TPlaces> kept;
    for (TZedMemoModel* m : m_users)
        if (m != except && m->m_lines == &m_lines)
            kept.push_back({m, m->ToLogical(m->Caret()), m->ToLogical(m->m_selStart), m->ToLogical(m->m_selEnd),
                            m->ToLogical(m->m_anchor)});
    return kept;
}

void TZedMemoSource::PutPlaces(const std::vector<TPlaces>& kept)
{
    for (const TPlaces& p : kept) {
        TZedMemoModel* m = p.Memo;
        const TZedPos caret = m->ToRow(p.Caret);
        m->m_caretLine = std::clamp(caret.Line, 0, std::max(0, m_lines.Count() - 1));
        m->m_caretCol = std::max(0, caret.Col);
        m->m_selStart = m->ToRow(p.SelStart);
        m->m_selEnd = m->ToRow(p.SelEnd);
        m->m_anchor = m->ToRow(p.Anchor);
        m->Invalidate();
    }
}

void TZedMemoSource::AttachMemo(TZedMemoModel* memo)
{
    if (memo == m_memo)
        return;
    // The text is laid out anew for the memo attached now (or, with none, not cut at all):
    // the other memos that show it keep their caret and selection on their text.
    const std::vector<TPlaces> kept = KeepPlaces(memo);
    if (TZedMemoModel* old = m_memo) {
        // The memo keeps showing the text, but its changes no longer report to it, and its
        // caret state waits here for the next time it is attached.
        m_lines.SetMemo(nullptr);
        if (m_styler && m_styler->AllStyles.Memo == old)
            m_styler->AllStyles.Memo = nullptr;
        m_modified = old->CanUndo();
        m_readOnly = old->ReadOnly;
        // Kept as lines: the next memo may wrap the text otherwise, or not at all.
        m_caret = old->ToLogical(old->Caret());
        m_selStart = old->ToLogical(old->SelStartPos());
        m_selEnd = old->ToLogical(old->SelEndPos());
        m_leftColumn = old->LeftColumn();
        m_topLine = old->TopLine();
        m_hasState = true;
        if (old->Bookmarks().size() == 10)
            m_bookmarks = old->Bookmarks();
        m_undo.SetMemo(nullptr);
        m_memo = nullptr;
        if (!memo) {
            old->Unwrap();
            PutPlaces(kept);
        }
        old->Invalidate();
    }
    if (!memo)
        return;
    m_memo = memo;
    memo->m_lines = &m_lines;
    memo->m_undo = &m_undo;
    m_lines.SetMemo(memo);
    m_undo.SetMemo(memo);
    if (m_styler)
        memo->SetSyntaxStyles(m_styler);
    memo->LinesRebound();
    if (m_hasState) {
        memo->SetTopLine(m_topLine);
        memo->SetLeftColumn(m_leftColumn);
        memo->SetCaret(memo->ToRow(m_caret));
        if (m_selStart != m_selEnd)
            memo->SetSelection(memo->ToRow(m_selStart), memo->ToRow(m_selEnd));
        else
            memo->ClearSelection();
    }
    if (m_bookmarks.size() == 10)
        memo->RestoreBookmarks(m_bookmarks);
    memo->ReadOnly = m_readOnly;
    memo->CaretUpdated();
    memo->Invalidate();
    PutPlaces(kept);
}
