/*
 * Holds a memo's text as a list of lines (rows under word wrap) with a parallel vector of per-line
 * properties that are created only when first written, and reports each change to the memo it is
 * bound to. The Raw methods change the list and only invalidate the memo's line states from the
 * changed index on; Add, Insert, Put, Delete and Clear also notify the memo so it can adjust caret
 * and selection, and with no memo bound they just edit the list. Text enters through LoadFromFile,
 * Assign and SetText, which split it and expand tabs, and leaves through Text and SaveToFile with
 * CR LF breaks. m_props must stay exactly as long as m_lines, so every insert or delete changes
 * both at the same index.
 */
#include "htmleditor/memo/ZedMemoStrings.h"
#include "platform/app/KnownError.h"
#include "core/UserFile.h"

#include "htmleditor/memo/ZedMemoModel.h"

#include <QFile>
#include <algorithm>
#include <vector>
#include <QSaveFile>
#include <QStringDecoder>

// Each CR, LF or CR LF ends a line, and a break at the very end adds no empty line: "a\r\nb\n"
// gives "a","b", "a\n\nb" gives "a","","b", and an empty text gives no lines at all.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    const int n = text.length();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A last piece with no break after it is still a line.
    if (start < n)
        lines << text.mid(start);
    return lines;
}

TZedMemoStrings::TZedMemoStrings(TZedMemoModel* memo) : m_memo(memo) {}
TZedMemoStrings::~TZedMemoStrings() = default;

QString TZedMemoStrings::ExpandTabs(const QString& s) const
{
    if (!s.contains(QLatin1Char('\t')))
        return s;
    // Each tab becomes a fixed run of spaces, not padding to the next tab stop: with size 4,
    // "a\tb" becomes "a    b"; with no memo bound the size is 4.
    const int tab = m_memo ? m_memo->TabSize() : 4;
    QString r = s;
    r.replace(QLatin1Char('\t'), QString(tab, QLatin1Char(' ')));
    return r;
}

void TZedMemoStrings::RawInsert(int i, const QString& s)
{
    m_lines.insert(i, s);
    m_props.insert(m_props.begin() + i, nullptr);
    if (m_memo)
        m_memo->InvalidateStates(i);
}

void TZedMemoStrings::RawInsertLines(int i, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    // The tail from i is cut off and appended after the new lines in one pass, so it is shifted
    // once rather than once per inserted line.
    QStringList tail = m_lines.mid(i);
    m_lines.erase(m_lines.begin() + i, m_lines.end());
    m_lines.reserve(m_lines.size() + lines.size() + tail.size());
    m_lines.append(lines);
    m_lines.append(tail);
    // One null property per new line keeps m_props parallel to m_lines.
    std::vector<std::unique_ptr<TLineProp>> fresh(size_t(lines.size()));
    m_props.insert(m_props.begin() + i, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    if (m_memo)
        m_memo->InvalidateStates(i);
}

void TZedMemoStrings::RawDelete(int i, int count)
{
    // Out-of-range requests are ignored without a change or a notification.
    if (i < 0 || count <= 0 || i + count > Count())
        return;
    m_lines.remove(i, count);
    m_props.erase(m_props.begin() + i, m_props.begin() + i + count);
    if (m_memo)
        m_memo->InvalidateStates(i);
}

void TZedMemoStrings::RawClear()
{
    m_lines.clear();
    m_props.clear();
    if (m_memo)
        m_memo->InvalidateStates(-1);
}

void TZedMemoStrings::Add(const QString& s)
{
    RawInsert(Count(), ExpandTabs(s));
    if (m_memo)
        m_memo->LineListAdded();
}

void TZedMemoStrings::Insert(int i, const QString& s)
{
    if (i < 0 || i > Count())
        return;
    if (!m_memo) {
        RawInsert(i, ExpandTabs(s));
        return;
    }
    // The selection is cleared before the list changes, and LineListInserted then lets the memo
    // react to the new line at i.
    m_memo->ClearSelection();
    RawInsert(i, ExpandTabs(s));
    m_memo->LineListInserted(i);
}

void TZedMemoStrings::Put(int i, const QString& s)
{
    if (i < 0 || i >= Count())
        return;
    m_lines[i] = ExpandTabs(s);
    if (m_memo)
        m_memo->LineListChanged(i);
}

void TZedMemoStrings::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    if (!m_memo) {
        RawDelete(i);
        return;
    }
    // With a memo bound nothing is removed here; the removal is left to LineListDeleted.
    m_memo->LineListDeleted(i);
}

void TZedMemoStrings::Clear()
{
    RawClear();
    if (m_memo)
        m_memo->LineListCleared();
}

void TZedMemoStrings::Assign(const QStringList& lines)
{
    RawClear();
    m_lines.reserve(lines.size());
    for (const QString& l : lines) {
        QString s = ExpandTabs(l);
        // Trimming drops every character up to the space, so trailing control characters go too;
        // tabs are already expanded by then.
        if (m_memo && m_memo->TrimTrailingSpaces) {
            int n = s.length();
            while (n > 0 && s[n - 1] <= QLatin1Char(' '))
                --n;
            s.truncate(n);
        }
        // A long line (a whole document on one line) gets room to grow: otherwise the first
        // keystroke copies all of it into a new, larger block.
        if (s.size() > TZedMemoModel::LongLine)
            s.reserve(s.size() + std::max<qsizetype>(TZedMemoModel::LongLine, s.size() / 8));
        m_lines.append(s);
    }
    // RawClear emptied m_props, so this refills it with nulls, one per line.
    m_props.resize(size_t(m_lines.size()));
    if (m_memo)
        m_memo->LinesLoaded();
}

bool TZedMemoStrings::LoadFromFile(const QString& fileName)
{
    QFile f;
    try {
        core::OpenUserFile(f, fileName);   // never waits on a named pipe
    } catch (const std::exception&) {
        return false;
    }
    QByteArray data = f.readAll();
    // A UTF-8 byte order mark is skipped so it does not become text on the first line.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    // The stateless decoder flags any invalid byte; the whole file is then decoded again as
    // Windows-1252, or as Latin-1 when that codec is not available.
    if (utf8.hasError()) {
        QStringDecoder ansi("windows-1252");
        text = ansi.isValid() ? ansi.decode(data) : QString::fromLatin1(data);
    }
    // The old history would replay against a different text, so it is cleared before the lines are
    // replaced.
    if (m_memo)
        m_memo->ClearUndo();
    Assign(SplitLines(text));
    return true;
}

bool TZedMemoStrings::SaveToFile(const QString& fileName)
{
    // The file holds lines: rows that word wrap cut from a line are joined again.
    QString text;
    for (int i = 0; i < Count(); ++i) {
        // A row flagged Wrapped is glued to the one before it: rows "abc", "def" (wrapped), "g"
        // save as "abcdef\r\ng\r\n", the last line included.
        if (i > 0 && !IsWrapped(i))
            text += QStringLiteral("\r\n");
        text += m_lines[i];
    }
    if (!m_lines.isEmpty())
        text += QStringLiteral("\r\n");
    bool ok = true;
    try {
        // Written anew and put in the file's place whole; never into a pipe or a folder.
        core::TUserFileWriter f(fileName);
        f.Write(text.toUtf8());
        f.Commit();
    } catch (const platform::EKnownError&) {
        // The caller is told by the result (the old file stays as it was).
        ok = false;
    }
    return ok;
}

QString TZedMemoStrings::Text() const
{
    // Unlike SaveToFile, rows are joined here with a break even where they are wrapped.
    QString text = m_lines.join(QStringLiteral("\r\n"));
    if (!m_lines.isEmpty())
        text += QStringLiteral("\r\n");
    return text;
}

QStringList TZedMemoStrings::JoinRowsOfOneLine(const QStringList& lines) const
{
    const int n = int(lines.size());
    const int m = Count();
    bool wrapped = false;
    // Row 0 is never checked, since it has no previous row to continue.
    for (int r = 1; r < m && !wrapped; ++r)
        wrapped = IsWrapped(r);
    if (!wrapped)
        return lines;
    // The lines of the new text that equal the rows, in their order, stand for those rows: the
    // two are walked together, and where they part (lines changed, taken out or put in) they
    // are joined again at the nearest place where a line equals a row (looked for a bounded way
    // ahead, and with a bound on the whole search, so that a text unlike the rows costs little).
    // The others are lines of their own.
    qint64 budget = 4000000;
    auto same = [&](int k, int r) {
        --budget;
        return ExpandTabs(lines[k]) == m_lines[r];
    };
    std::vector<int> rows(size_t(n), -1);
    constexpr int kLookAhead = 256;
    int k = 0;
    int r = 0;
    // Rows hold tab-expanded text, so each new line is expanded before it is compared with row r.
    while (k < n && r < m) {
        if (same(k, r)) {
            rows[size_t(k++)] = r++;
            continue;
        }
        bool found = false;
        // Candidates are tried by total distance d, skipping a lines and b rows, so the nearest
        // match wins: one line put in before row 5 matches at d = 1 with a = 1, b = 0.
        for (int d = 1; d <= kLookAhead && !found && budget > 0; ++d) {
            for (int a = 0; a <= d && !found; ++a) {
                const int b = d - a;
                if (k + a < n && r + b < m && same(k + a, r + b)) {
                    k += a;
                    r += b;
                    found = true;
                }
            }
        }
        // Without a match the walk stops, and the remaining lines keep -1, so each of them stays a
        // line of its own.
        if (!found)
            break;
    }
    auto rowOf = [&](int line) { return rows[size_t(line)]; };
    QStringList joined;
    joined.reserve(n);
    for (int line = 0; line < n; ++line) {
        const int q = line > 0 ? rowOf(line - 1) : -1;
        const int row = rowOf(line);
        // A line joins the previous output only when both stand for rows in ascending order and
        // every row after the previous one up to this one is Wrapped: rows 0 "abc", 1 "def"
        // (wrapped) make lines "abc", "def" into "abcdef".
        bool join = q >= 0 && row > q;
        for (int i = q + 1; join && i <= row; ++i)
            join = IsWrapped(i);
        if (join)
            joined.last() += lines[line];
        else
            joined << lines[line];
    }
    return joined;
}

void TZedMemoStrings::SetText(const QString& text)
{
    // With a memo bound, the joined lines go through SetLines; without one, the plain split lines
    // are inserted, since nothing is wrapped then.
    if (m_memo)
        m_memo->SetLines(JoinRowsOfOneLine(SplitLines(text)));
    else {
        RawClear();
        for (const QString& l : SplitLines(text))
            RawInsert(Count(), ExpandTabs(l));
    }
}

QObject* TZedMemoStrings::GetObject(int i) const
{
    const TLineProp* p = PropsIfAny(i);
    return p ? p->Object : nullptr;
}

void TZedMemoStrings::PutObject(int i, QObject* object)
{
    // Writing an object creates the line's properties; GetObject only reads, so it returns null on
    // lines that have none.
    if (i >= 0 && i < Count())
        Props(i)->Object = object;
}

void TZedMemoStrings::EndUpdate()
{
    // The count never goes below zero, and the memo hears LinesChanged whenever it is zero after
    // this call, even on an unbalanced EndUpdate.
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_updateCount == 0 && m_memo)
        m_memo->LinesChanged();
}

TLineProp* TZedMemoStrings::Props(int i)
{
    if (i < 0 || i >= Count())
        return nullptr;
    // Properties come into being on the first write, so readers that use PropsIfAny never
    // allocate.
    auto& p = m_props[size_t(i)];
    if (!p)
        p = std::make_unique<TLineProp>();
    return p.get();
}

const TLineProp* TZedMemoStrings::PropsIfAny(int i) const
{
    if (i < 0 || i >= Count())
        return nullptr;
    return m_props[size_t(i)].get();
}

bool TZedMemoStrings::IsWrapped(int i) const
{
    const TLineProp* p = PropsIfAny(i);
    return p && p->Wrapped;
}
