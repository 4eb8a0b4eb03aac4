#include "recipients/ADOSearch.h"
#include "recipients/RecipientListStore.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace recipients {

TADOSearch::TADOSearch(db::Connection& connection, const QString& statement, const QString& keyField)
    : m_dataSet(&connection), m_keyField(keyField)
{
    m_dataSet.SetParamCheck(false);
    m_dataSet.SetCommandText(statement);
    m_dataSet.Open();
    for (int i = 0; i < m_dataSet.FieldCount(); ++i) {
        const db::TField* f = m_dataSet.Fields(i);
        const db::TFieldType t = f->DataType();
        if (t == db::ftString || t == db::ftMemo || t == db::ftWideString)
            m_textFields << f->FieldName();
    }
}

TADOSearch::~TADOSearch() = default;

void TADOSearch::SetStartKey(const QVariant& key)
{
    m_position = 1;
    if (!key.isNull() && m_dataSet.Locate(m_keyField, key))
        m_position = m_dataSet.RecNo();
}

void TADOSearch::FilterSearch(const QString& text, bool wholeWord)
{
    m_matches.clear();
    m_current = -1;
    // Names are compared in one normal form: "Müller" written with a combined letter or with
    // "u" and its diaeresis is one name (the values stay as stored).
    m_walkText = NormalText(text);
    m_walkWhole = wholeWord;
    m_walkRecNo = 1;
    m_walkDone = m_dataSet.RecordCount() == 0;
}

bool TADOSearch::Walk(int ms)
{
    if (m_walkDone)
        return true;
    std::vector<const db::TField*> fields;
    for (const QString& name : m_textFields)
        fields.push_back(m_dataSet.FieldByName(name));
    QElapsedTimer clock;
    clock.start();
    m_dataSet.DisableControls();
    m_dataSet.SetRecNo(m_walkRecNo);
    int steps = 0;
    while (!m_dataSet.Eof()) {
        for (const db::TField* f : fields) {
            if (f->IsNull())
                continue;
            const QString value = NormalText(f->AsString());
            if (m_walkWhole ? value.compare(m_walkText, Qt::CaseInsensitive) == 0
                            : value.contains(m_walkText, Qt::CaseInsensitive)) {
                m_matches.push_back(m_walkRecNo);
                break;
            }
        }
        const bool answers = !m_matches.empty() && m_matches.back() == m_walkRecNo && Answered();
        ++m_walkRecNo;
        m_dataSet.Next();
        // A hit that answers the waiting find-next is reported at once.
        if (answers || (++steps % 64 == 0 && clock.elapsed() >= ms))
            break;
    }
    m_walkDone = m_dataSet.Eof();
    m_dataSet.EnableControls();
    return m_walkDone;
}

bool TADOSearch::DoFind(const QString& text, bool wholeWord, bool down)
{
    // A find-next still waiting is replaced by this one.
    m_pending = TPending::None;
    if (!m_searched || text != m_lastText || wholeWord != m_lastWhole || down != m_lastDown) {
        FilterSearch(text, wholeWord);
        m_searched = true;
        m_lastText = text;
        m_lastWhole = wholeWord;
        m_lastDown = down;
        m_pending = TPending::First;
    } else {
        m_pending = down ? TPending::Next : TPending::Previous;
    }
    m_pendingFromDialog = true;
    m_reported = false;
    if (!Advance(SliceMs))
        ScheduleWalk();
    return m_reported;
}

bool TADOSearch::Answered() const
{
    switch (m_pending) {
    case TPending::First:
        // The first hit at or after the search's current row, else (the walk done) the last hit.
        return m_walkDone || (!m_matches.empty() && m_matches.back() >= m_position);
    case TPending::Next:
        return m_walkDone || qsizetype(m_matches.size()) > m_current + 1;
    case TPending::Previous:
    case TPending::None:
        return true;
    }
    return true;
}

bool TADOSearch::Advance(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (m_pending != TPending::None) {
        if (Answered()) {
            Settle();
            continue;
        }
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return false;
        Walk(int(left));
    }
    return true;
}

void TADOSearch::Settle()
{
    const TPending op = m_pending;
    m_pending = TPending::None;
    if (op == TPending::First) {
        const auto it = std::lower_bound(m_matches.begin(), m_matches.end(), m_position);
        m_current = it != m_matches.end() ? qsizetype(it - m_matches.begin()) : qsizetype(m_matches.size()) - 1;
    } else if (op == TPending::Next) {
        m_current = std::min<qsizetype>(m_current + 1, qsizetype(m_matches.size()));
    } else if (op == TPending::Previous) {
        m_current = std::max<qsizetype>(m_current - 1, -1);
    }
    if (m_current >= 0 && m_current < qsizetype(m_matches.size())) {
        m_position = m_matches[size_t(m_current)];
        m_dataSet.SetRecNo(m_position);
        const QString key = m_dataSet.FieldByName(m_keyField)->AsString();
        if (key != m_lastFound) {
            m_lastFound = key;
            m_reported = true;
            if (m_onFound)
                m_onFound(key);
            return;
        }
    }
    if (m_pendingFromDialog) {
        // Asked by the dialog: one step further, the text and options now unchanged.
        m_pendingFromDialog = false;
        m_pending = m_lastDown ? TPending::Next : TPending::Previous;
        return;
    }
    if (OnNotFound)
        OnNotFound();
}

void TADOSearch::ScheduleWalk()
{
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(0);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
            if (Advance(SliceMs))
                m_timer->stop();
        });
    }
    m_timer->start();
}

void TADOSearch::Cancel()
{
    m_pending = TPending::None;
    if (m_timer)
        m_timer->stop();
}

} // namespace recipients
