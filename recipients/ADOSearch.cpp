#include "recipients/ADOSearch.h"
#include "recipients/RecipientListStore.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <cstring>
#include <sqlite3.h>

namespace recipients {

// ------------------------------------------------------------------ TTextMatcher

namespace {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

bool AllAscii(const char* p, qsizetype n)
{
    unsigned char any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

// Whether bytes hold a lower-case ASCII text, ignoring the letter case of the bytes. The bytes are
// searched for one character of the text, a character without letter case where it has one.
bool TTextMatcher::TAsciiText::In(const char* p, qsizetype n) const
{
    const qsizetype m = text.size();
    if (m == 0)
        return true;
    if (n < m)
        return false;
    const char* t = text.constData();
    const auto at = [&](const char* q) {
        for (qsizetype k = 0; k < m; ++k)
            if (LowerAscii(q[k]) != t[k])
                return false;
        return true;
    };
    const char a = t[anchor];
    const char* q = p + anchor;                 // where the anchor may stand
    const char* const last = p + (n - m) + anchor;
    if (!IsLetter(a)) {
        while (q <= last) {
            q = static_cast<const char*>(std::memchr(q, a, size_t(last - q + 1)));
            if (!q)
                return false;
            if (at(q - anchor))
                return true;
            ++q;
        }
        return false;
    }
    for (; q <= last; ++q)
        if (LowerAscii(*q) == a && at(q - anchor))
            return true;
    return false;
}

void TTextMatcher::TAsciiText::Set(QByteArray lower)
{
    text = std::move(lower);
    anchor = 0;
    // A digit or a sign is rarer than a letter, and needs no second letter case.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!IsLetter(text[i]) && text[i] != ' ') {
            anchor = i;
            return;
        }
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!IsLetter(text[i])) {
            anchor = i;
            return;
        }
}

namespace {

// The characters outside ASCII that normal form C or case folding turn into ASCII ones: the long
// s (folds to "s"), the Greek question mark (";"), the Greek varia ("`") and the Kelvin sign ("K").
// Only they let a value whose bytes lack an ASCII run still hold it once compared in full.
bool HasAsciiLookalike(const char* p, qsizetype n)
{
    // Their first bytes: C5 BF, CD BE, E1 BF AF, E2 84 AA.
    static constexpr auto kFirst = [] {
        std::array<bool, 256> first{};
        first[0xC5] = first[0xCD] = first[0xE1] = first[0xE2] = true;
        return first;
    }();
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (!kFirst[b[i]])
            continue;
        if ((b[i] == 0xC5 && b[i + 1] == 0xBF) || (b[i] == 0xCD && b[i + 1] == 0xBE))
            return true;
        if (i + 2 < n && ((b[i] == 0xE1 && b[i + 1] == 0xBF && b[i + 2] == 0xAF) ||
                          (b[i] == 0xE2 && b[i + 1] == 0x84 && b[i + 2] == 0xAA)))
            return true;
    }
    return false;
}

} // namespace

TTextMatcher::TTextMatcher(const QString& needle, bool whole) : m_needle(NormalText(needle)), m_whole(whole)
{
    m_asciiNeedle = true;
    m_asciiValuesMatch = true;
    QByteArray run;
    const auto endRun = [&] {
        if (run.size() > m_run.size())
            m_run = run;
        run.clear();
    };
    for (char32_t c : m_needle.toUcs4()) {
        if (c < 0x80) {
            run += LowerAscii(char(c));
            continue;
        }
        endRun();
        m_asciiNeedle = false;
        if (QChar::toCaseFolded(c) >= 0x80)
            m_asciiValuesMatch = false;
    }
    endRun();
    m_runText.Set(m_run);
}

bool TTextMatcher::Matches(const QString& value) const
{
    const QString v = NormalText(value);
    return m_whole ? v.compare(m_needle, Qt::CaseInsensitive) == 0 : v.contains(m_needle, Qt::CaseInsensitive);
}

TTextMatcher::TVerdict TTextMatcher::MatchesUtf8(const char* bytes, qsizetype size) const
{
    if (AllAscii(bytes, size)) {
        // An ASCII value is its own normal form, and its letters fold to ASCII ones.
        if (!m_asciiNeedle)
            return m_asciiValuesMatch ? Maybe : No;
        // The run is then the whole needle.
        if (m_whole && size != m_run.size())
            return No;
        return m_runText.In(bytes, size) ? Yes : No;
    }
    // ASCII characters of the value's normal form are its ASCII bytes, in their order, unless it
    // holds one of the few characters that become ASCII ones.
    if (!m_run.isEmpty() && !m_runText.In(bytes, size) && !HasAsciiLookalike(bytes, size))
        return No;
    return Maybe;
}

// ------------------------------------------------------------------ the search's own connection

struct TADOSearch::TReader {
    db::Connection conn;
    std::unique_ptr<db::Statement> statement;
    int keyColumn = 0;
    std::vector<int> textColumns;
    bool hitsOnly = false; // the statement compares the rows itself and gives only hits
};

// A list read in parts: its keys in ranges, which threads of their own read in order, each range
// on the next free thread; each hands its hits over as it meets them.
struct TADOSearch::TParts {
    struct TRange {
        qint64 low = 0, high = 0;                   // keys above low, up to high
        std::vector<std::pair<qint64, QString>> hits; // under lock
        bool done = false;                          // under lock
    };
    std::vector<TRange> ranges;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    std::optional<db::EDatabaseError> error;      // under lock
    // The sorted read (one range, places are the rows' places in the read): rows read so far and
    // the place of the search's current row once met (0: not yet). Under lock.
    qint64 rowsRead = 0;
    qint64 positionPlace = 0;
    std::optional<TTextMatcher> matcher;  // the sorted read's own copy (it may outlive the search's)
    std::atomic<bool> ended{false};       // the sorted read's thread has ended
    std::vector<std::unique_ptr<TReader>> readers;
    std::vector<std::thread> threads;
    // A reading thread's failure: the first one is kept for the search to tell.
    void Fail(const db::EDatabaseError& e)
    {
        std::lock_guard guard(lock);
        if (!error)
            error = e;
        changed.notify_all();
    }
    ~TParts()
    {
        // A range is read in one step of its statement: the step is interrupted.
        stop = true;
        for (const auto& r : readers)
            if (r->conn.Connected())
                sqlite3_interrupt(r->conn.Handle());
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }
};

namespace {

// A value as its field shows it as text (TField::AsString of a text field).
QString ValueText(sqlite3_value* v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QString::number(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return QString::number(sqlite3_value_double(v), 'g', 15);
    case SQLITE_TEXT: {
        const void* p = sqlite3_value_text16(v);
        return QString(static_cast<const QChar*>(p), sqlite3_value_bytes16(v) / 2);
    }
    case SQLITE_BLOB:
        return QString::fromUtf8(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
    default:
        return QString();
    }
}

QString ColumnText(sqlite3_stmt* h, int column) { return ValueText(sqlite3_column_value(h, column)); }

// Whether a cell holds the text. It is compared on its UTF-8 bytes; only a cell that may hold it
// is compared in full, as the dataset gives it.
bool ValueMatches(sqlite3_value* v, const TTextMatcher& matcher)
{
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return false;
    if (type != SQLITE_TEXT)
        return matcher.Matches(ValueText(v));
    // The stored bytes (UTF-8), as they stand in the row: a text would first be copied to end it
    // with a zero.
    const int size = sqlite3_value_bytes(v);
    const char* p = static_cast<const char*>(sqlite3_value_blob(v));
    const TTextMatcher::TVerdict verdict = matcher.MatchesUtf8(p ? p : "", size);
    if (verdict == TTextMatcher::Yes)
        return true;
    if (verdict == TTextMatcher::No)
        return false;
    // As the dataset reads it: SQLite's own conversion (the bytes may not be valid UTF-8).
    const void* text = sqlite3_value_text16(v);
    return matcher.Matches(QString(static_cast<const QChar*>(text), sqlite3_value_bytes16(v) / 2));
}

// Whether a text column of the row holds the text.
bool RowMatches(sqlite3_stmt* h, const TTextMatcher& matcher, const std::vector<int>& columns)
{
    for (int c : columns)
        if (ValueMatches(sqlite3_column_value(h, c), matcher))
            return true;
    return false;
}

// qly_search_match(cell, ...): whether a cell holds the search's text, compared inside the read:
// a row that does not hold it never leaves SQLite.
void SearchMatchSql(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const auto* matcher = static_cast<const TTextMatcher*>(sqlite3_user_data(context));
    bool hit = false;
    for (int i = 0; i < argc && !hit; ++i)
        hit = ValueMatches(argv[i], *matcher);
    sqlite3_result_int(context, hit ? 1 : 0);
}

void RegisterSearchMatch(db::Connection& conn, const TTextMatcher* matcher)
{
    if (sqlite3_create_function_v2(conn.Handle(), "qly_search_match", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   const_cast<TTextMatcher*>(matcher), SearchMatchSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        conn.RaiseError();
}

QString JournalMode(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return mode;
}

bool Utf8Database(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    bool utf8 = false;
    if (sqlite3_prepare_v2(db, "PRAGMA encoding", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        utf8 = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "UTF-8") == 0;
    sqlite3_finalize(st);
    return utf8;
}

} // namespace

// ------------------------------------------------------------------ TADOSearch

TADOSearch::TADOSearch(db::Connection& connection, const QString& statement, const QString& keyField)
    : m_conn(connection), m_statement(statement), m_keyField(keyField)
{
    // A read of its own sees what the window's connection has committed: not while that one is
    // inside a transaction, and not a database of no file. The cells are compared as UTF-8.
    m_fast = !connection.FileName().isEmpty() && sqlite3_get_autocommit(connection.Handle()) != 0 &&
             JournalMode(connection.Handle()).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0 &&
             Utf8Database(connection.Handle());
    if (m_fast) {
        // The statement's columns, named and typed as the dataset names and types its fields.
        db::Statement st(connection, statement);
        QStringList used, textNames;
        for (int i = 0; i < st.ColumnCount(); ++i) {
            const QString decl = st.ColumnDeclType(i);
            if (decl.isEmpty()) {
                // An expression or an untyped column: its type follows its values.
                m_fast = false;
                break;
            }
            const QString name = db::TExtADODataSet::UniqueFieldName(st.ColumnName(i), i, used);
            int size = 0;
            const db::TFieldType t = db::TExtADODataSet::FieldTypeFromDecl(decl, &size);
            if ((t == db::ftString || t == db::ftMemo || t == db::ftWideString) && !IsEmailKeyColumn(st.ColumnOrigin(i))) {
                m_textFields << name;
                m_textColumns.push_back(i);
                textNames << st.ColumnName(i);
            }
            if (m_keyColumn < 0 && name.compare(keyField, Qt::CaseInsensitive) == 0)
                m_keyColumn = i;
        }
        if (m_keyColumn < 0 || !st.IsReadOnly())
            m_fast = false;
        if (!m_fast) {
            m_textFields.clear();
            m_textColumns.clear();
        }
        // The unsorted list: one table in the order of its keys, which can be read in parts.
        static const QRegularExpression keyOrder(
            QStringLiteral(R"(^\s*SELECT\s+(?:\*|"(?:[^"]|"")+"(?:\s*,\s*"(?:[^"]|"")+")*)\s+FROM\s+("(?:[^"]|"")+")\s+ORDER\s+BY\s+"_ID"\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = keyOrder.match(statement);
        if (m_fast && m.hasMatch() && keyField.compare(QLatin1String("_ID"), Qt::CaseInsensitive) == 0 &&
            st.ColumnOrigin(m_keyColumn).compare(QLatin1String("_ID"), Qt::CaseInsensitive) == 0) {
            m_table = m.captured(1);
            for (const QString& n : textNames)
                m_textColumnsSql += QStringLiteral(", ") + db::QuoteName(n);
        }
    }
    if (!m_fast)
        OpenDataSet();
}

TADOSearch::~TADOSearch() { EndRead(); }

void TADOSearch::OpenDataSet()
{
    m_dataSet = std::make_unique<db::TExtADODataSet>(&m_conn);
    m_dataSet->SetParamCheck(false);
    m_dataSet->SetCommandText(m_statement);
    m_dataSet->Open();
    for (int i = 0; i < m_dataSet->FieldCount(); ++i) {
        const db::TField* f = m_dataSet->Fields(i);
        const db::TFieldType t = f->DataType();
        if ((t == db::ftString || t == db::ftMemo || t == db::ftWideString) && !IsEmailKeyColumn(f->FieldName()))
            m_textFields << f->FieldName();
    }
}

void TADOSearch::SetStartKey(const QVariant& key)
{
    m_position = 1;
    if (m_fast) {
        // Met by the walk.
        m_positionKey.reset();
        if (!key.isNull())
            m_positionKey = key;
        // A walk under way has passed rows: the next find-next reads the list anew.
        EndRead();
        m_searched = false;
        return;
    }
    if (!key.isNull() && m_dataSet->Locate(m_keyField, key))
        m_position = m_dataSet->RecNo();
}

void TADOSearch::LetEnd(std::unique_ptr<TParts> parts)
{
    // (The window's thread only.) Reads told to stop earlier whose threads have ended go now;
    // those still running go at the process's end.
    static std::vector<std::unique_ptr<TParts>> ending;
    std::erase_if(ending, [](const std::unique_ptr<TParts>& p) { return p->ended.load(); });
    if (!parts)
        return;
    parts->stop = true;
    for (const auto& r : parts->readers)
        if (r->conn.Connected())
            sqlite3_interrupt(r->conn.Handle());
    ending.push_back(std::move(parts));
}

void TADOSearch::EndRead()
{
    // The sorted read's thread may be inside the sort, which no interrupt reaches before it ends:
    // it is told to stop and left to end on its own, not waited for by the window.
    LetEnd(m_sortedThread ? std::move(m_parts) : nullptr);
    m_parts.reset();
    m_reader.reset();
    m_sortedThread = false;
}

void TADOSearch::FilterSearch(const QString& text, bool wholeWord)
{
    // The list's own read ends before the text it compares with.
    EndRead();
    m_matches.clear();
    m_matchKeys.clear();
    // Names are compared in one normal form: "Müller" written with a combined letter or with
    // "u" and its diaeresis is one name (the values stay as stored).
    m_matcher = std::make_unique<TTextMatcher>(text, wholeWord);
    m_walkRecNo = 1;
    if (!m_fast) {
        m_walkDone = m_dataSet->RecordCount() == 0;
        return;
    }
}

void TADOSearch::StartRead(TPending op)
{
    // Each find-next reads the list anew, from the search's current row (met again by its key),
    // and the read ends once the find-next is answered: no read is held while the dialog waits.
    EndRead();
    m_matches.clear();
    m_matchKeys.clear();
    m_walkRecNo = 1;
    m_walkDone = false;
    m_backward = false;
    const auto open = [this](TReader& r) {
        r.conn.SetBusyTimeout(m_conn.BusyTimeout());
        r.conn.Open(m_conn.FileName());
    };
    auto reader = std::make_unique<TReader>();
    open(*reader);
    m_byKey = false;
    m_positionMet = !m_positionKey;
    m_position = 1;
    bool isKey = false;
    const qint64 positionKey = m_positionKey ? m_positionKey->toLongLong(&isKey) : 0;
    if (!m_table.isEmpty() && MaxSliceRows == 0 && op == TPending::Previous && isKey) {
        // Backwards from the current row, in the order of the keys: its first hit answers.
        m_byKey = true;
        m_backward = true;
        m_position = positionKey;
        m_positionMet = true;
        RegisterSearchMatch(reader->conn, m_matcher.get());
        reader->statement = std::make_unique<db::Statement>(
            reader->conn, QStringLiteral("SELECT \"_ID\" FROM %1 WHERE \"_ID\" < ?1 AND qly_search_match(%2) ORDER BY \"_ID\" DESC")
                              .arg(m_table, m_textColumnsSql.mid(2)));
        reader->statement->Bind(1, positionKey);
        reader->keyColumn = 0;
        reader->hitsOnly = true;
        m_reader = std::move(reader);
        return;
    }
    // (A test that limits the rows per slice wants every row read by the window's thread.)
    if (!m_table.isEmpty() && MaxSliceRows == 0) {
        // One read for every part's statement: begun here, one after the other, with nothing
        // written between.
        reader->conn.Execute(QStringLiteral("BEGIN"));
        const QList<QVariantList> range = reader->conn.Select(
            QStringLiteral("SELECT (SELECT min(\"_ID\") FROM %1), (SELECT max(\"_ID\") FROM %1)").arg(m_table));
        qint64 low = range.value(0).value(0).toLongLong();
        const qint64 high = range.value(0).value(1).toLongLong();
        if (!range.value(0).value(0).isNull() && high - low >= PartKeys) {
            m_byKey = true;
            // Where the search stands: the current row's key. A new search starts from it, or
            // from before the first row when that row is gone; the next hit is read from it on.
            m_position = std::numeric_limits<qint64>::min();
            if (isKey && (op == TPending::Next ||
                          !reader->conn.Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE \"_ID\" = ?").arg(m_table), {positionKey}).isNull()))
                m_position = positionKey;
            if (op == TPending::Next)
                low = std::max(low, m_position == std::numeric_limits<qint64>::min() ? low : m_position + 1);
            m_positionMet = true;

            auto parts = std::make_unique<TParts>();
            const qint64 span = std::max<qint64>(1, (high - low) / kRanges + 1);
            for (qint64 from = low - 1; from < high; from += span)
                parts->ranges.push_back({from, std::min(high, from + span), {}, false});
            // The rows are compared inside the read: only hits come back.
            const QString select = QStringLiteral("SELECT \"_ID\" FROM %1 WHERE \"_ID\" > ?1 AND \"_ID\" <= ?2 AND "
                                                  "qly_search_match(%2) ORDER BY \"_ID\"")
                                       .arg(m_table, m_textColumnsSql.mid(2));
            for (int i = 0; i < kThreads; ++i) {
                std::unique_ptr<TReader> r = i == 0 ? std::move(reader) : std::make_unique<TReader>();
                if (i > 0) {
                    open(*r);
                    r->conn.Execute(QStringLiteral("BEGIN"));
                    r->conn.Scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
                }
                RegisterSearchMatch(r->conn, m_matcher.get());
                r->statement = std::make_unique<db::Statement>(r->conn, select);
                r->keyColumn = 0;
                r->hitsOnly = true;
                parts->readers.push_back(std::move(r));
            }
            for (int i = 0; i < kThreads; ++i)
                parts->threads.emplace_back(&TADOSearch::ReadParts, parts.get(), parts->readers[size_t(i)].get(), m_matcher.get());
            m_parts = std::move(parts);
            m_range = 0;
            m_rangeHitsTaken = 0;
            return;
        }
    }
    if (!m_byKey) {
        reader->statement = std::make_unique<db::Statement>(reader->conn, m_statement);
        reader->keyColumn = m_keyColumn;
        reader->textColumns = m_textColumns;
    }
    if (!m_byKey && m_table.isEmpty() && MaxSliceRows == 0 && ListRows > SortedThreadFrom) {
        // A sorted list: its statement is read by a thread of its own (its first step sorts every
        // row); the window's thread takes the hits as they come.
        m_sortedThread = true;
        auto parts = std::make_unique<TParts>();
        parts->ranges.push_back({0, 0, {}, false});
        parts->readers.push_back(std::move(reader));
        parts->matcher.emplace(*m_matcher);
        parts->threads.emplace_back(&TADOSearch::ReadSorted, parts.get(), parts->readers[0].get(), &*parts->matcher, m_positionKey);
        m_parts = std::move(parts);
        m_rangeHitsTaken = 0;
        return;
    }
    m_reader = std::move(reader);
}

void TADOSearch::ReadSorted(TParts* parts, TReader* reader, const TTextMatcher* matcher, std::optional<QVariant> positionKey)
{
    // The thread's own: a failure is handed over, none leaves it. The rows are met as WalkReader
    // meets them on the window's thread.
    try {
        db::Statement& st = *reader->statement;
        sqlite3_stmt* h = st.Handle();
        const int keyColumn = reader->keyColumn;
        bool positionMet = !positionKey;
        bool positionIsInt = false;
        qint64 positionInt = 0;
        QString positionText;
        if (positionKey) {
            positionInt = positionKey->toLongLong(&positionIsInt);
            positionText = positionKey->toString();
        }
        TParts::TRange& range = parts->ranges[0];
        qint64 place = 0;
        while (!parts->stop.load(std::memory_order_relaxed) && st.Step()) {
            ++place;
            bool met = false;
            if (!positionMet) {
                met = positionIsInt && sqlite3_column_type(h, keyColumn) == SQLITE_INTEGER ? sqlite3_column_int64(h, keyColumn) == positionInt
                                                                                          : ColumnText(h, keyColumn) == positionText;
                positionMet = met;
            }
            const bool hit = RowMatches(h, *matcher, reader->textColumns);
            if (!hit && !met && place % 4096 != 0)
                continue;
            QString key = hit ? ColumnText(h, keyColumn) : QString();
            std::lock_guard guard(parts->lock);
            if (met)
                parts->positionPlace = place;
            if (hit)
                range.hits.emplace_back(place, std::move(key));
            parts->rowsRead = place;
            parts->changed.notify_all();
        }
        st.Reset();
        std::lock_guard guard(parts->lock);
        parts->rowsRead = place;
        range.done = !parts->stop;
        parts->changed.notify_all();
    } catch (const db::EDatabaseError& e) {
        parts->Fail(e);
    } catch (const std::exception& e) {
        parts->Fail(db::EDatabaseError(QString::fromUtf8(e.what())));
    }
    parts->ended = true;
}

bool TADOSearch::TakeSorted(int ms)
{
    TParts& parts = *m_parts;
    TParts::TRange& range = parts.ranges[0];
    std::unique_lock guard(parts.lock);
    const size_t had = m_rangeHitsTaken;
    const qint64 readBefore = m_walkRecNo - 1;
    parts.changed.wait_for(guard, std::chrono::milliseconds(std::max(0, ms)), [&] {
        return range.hits.size() > had || range.done || parts.error || parts.rowsRead != readBefore ||
               (!m_positionMet && parts.positionPlace > 0);
    });
    if (parts.error)
        throw db::EDatabaseError(*parts.error);
    // In the order the thread met them: the current row's place before the hits after it.
    const auto meet = [&](qint64 upTo) {
        if (!m_positionMet && parts.positionPlace > 0 && parts.positionPlace <= upTo) {
            m_position = parts.positionPlace;
            m_positionMet = true;
        }
    };
    for (; m_rangeHitsTaken < range.hits.size(); ++m_rangeHitsTaken) {
        auto& hit = range.hits[m_rangeHitsTaken];
        meet(hit.first);
        m_walkRecNo = hit.first + 1;
        m_matches.push_back(hit.first);
        m_matchKeys.push_back(std::move(hit.second));
        // A hit that answers the waiting find-next is reported at once.
        if (Answered()) {
            ++m_rangeHitsTaken;
            return false;
        }
    }
    m_walkRecNo = parts.rowsRead + 1;
    meet(parts.rowsRead);
    if (!range.done)
        return false;
    guard.unlock();
    m_parts.reset();
    m_sortedThread = false;
    if (!m_positionMet) {
        // The start row is gone: from the first row, as for a key not located.
        m_position = 1;
        m_positionMet = true;
    }
    m_walkDone = true;
    return true;
}

void TADOSearch::ReadParts(TParts* parts, TReader* reader, const TTextMatcher* matcher)
{
    // The thread's own: a failure is handed over, none leaves it.
    try {
        db::Statement& st = *reader->statement;
        sqlite3_stmt* h = st.Handle();
        for (;;) {
            const int i = parts->next.fetch_add(1);
            if (i >= int(parts->ranges.size()) || parts->stop)
                break;
            TParts::TRange& range = parts->ranges[size_t(i)];
            st.Reset();
            st.Bind(1, range.low);
            st.Bind(2, range.high);
            while (!parts->stop.load(std::memory_order_relaxed) && st.Step()) {
                if (!reader->hitsOnly && !RowMatches(h, *matcher, reader->textColumns))
                    continue;
                const qint64 key = sqlite3_column_int64(h, reader->keyColumn);
                QString text = ColumnText(h, reader->keyColumn);
                std::lock_guard guard(parts->lock);
                range.hits.emplace_back(key, std::move(text));
                parts->changed.notify_all();
            }
            std::lock_guard guard(parts->lock);
            range.done = !parts->stop;
            parts->changed.notify_all();
        }
        st.Reset();
    } catch (const db::EDatabaseError& e) {
        parts->Fail(e);
    } catch (const std::exception& e) {
        parts->Fail(db::EDatabaseError(QString::fromUtf8(e.what())));
    }
}

bool TADOSearch::Walk(int ms)
{
    if (m_walkDone)
        return true;
    return m_fast ? WalkReader(ms) : WalkDataSet(ms);
}

bool TADOSearch::WalkDataSet(int ms)
{
    std::vector<const db::TField*> fields;
    for (const QString& name : m_textFields)
        fields.push_back(m_dataSet->FieldByName(name));
    QElapsedTimer clock;
    clock.start();
    m_dataSet->DisableControls();
    m_dataSet->SetRecNo(int(m_walkRecNo));
    int steps = 0;
    while (!m_dataSet->Eof()) {
        for (const db::TField* f : fields) {
            if (f->IsNull())
                continue;
            if (m_matcher->Matches(f->AsString())) {
                m_matches.push_back(m_walkRecNo);
                break;
            }
        }
        const bool answers = !m_matches.empty() && m_matches.back() == m_walkRecNo && Answered();
        ++m_walkRecNo;
        m_dataSet->Next();
        // A hit that answers the waiting find-next is reported at once.
        ++steps;
        if (answers || (steps % 64 == 0 && clock.elapsed() >= ms) || steps == MaxSliceRows)
            break;
    }
    m_walkDone = m_dataSet->Eof();
    m_dataSet->EnableControls();
    return m_walkDone;
}

bool TADOSearch::WalkReader(int ms)
{
    QElapsedTimer clock;
    clock.start();
    try {
        if (m_reader) {
            db::Statement& st = *m_reader->statement;
            sqlite3_stmt* h = st.Handle();
            const int keyColumn = m_reader->keyColumn;
            // The key of the search's current row, as the statement gives it.
            bool positionIsInt = false;
            qint64 positionInt = 0;
            QString positionText;
            if (!m_positionMet) {
                positionInt = m_positionKey->toLongLong(&positionIsInt);
                positionText = m_positionKey->toString();
            }
            int steps = 0;
            while (st.Step()) {
                // Backwards the places are the keys (descending), else the row's place in the read.
                const qint64 place = m_backward ? sqlite3_column_int64(h, keyColumn) : m_walkRecNo++;
                if (!m_positionMet) {
                    const bool met = positionIsInt && sqlite3_column_type(h, keyColumn) == SQLITE_INTEGER
                                         ? sqlite3_column_int64(h, keyColumn) == positionInt
                                         : ColumnText(h, keyColumn) == positionText;
                    if (met) {
                        m_position = place;
                        m_positionMet = true;
                    }
                }
                if (m_reader->hitsOnly || RowMatches(h, *m_matcher, m_reader->textColumns)) {
                    m_matches.push_back(place);
                    m_matchKeys.push_back(ColumnText(h, keyColumn));
                    // A hit that answers the waiting find-next is reported at once.
                    if (Answered())
                        return false;
                }
                ++steps;
                if ((steps % 256 == 0 && clock.elapsed() >= ms) || steps == MaxSliceRows)
                    return false;
            }
            m_reader.reset();
            if (!m_positionMet) {
                // The start row is gone: from the first row, as for a key not located.
                m_position = 1;
                m_positionMet = true;
            }
            m_walkDone = true;
            return true;
        }
        if (m_sortedThread)
            return TakeSorted(int(std::max<qint64>(0, ms - clock.elapsed())));
        // Read in parts: the hits of the ranges in order, each range's as far as it is read once
        // those before it are done.
        TParts& parts = *m_parts;
        std::unique_lock guard(parts.lock);
        const auto taken = [&] {
            bool any = false;
            while (m_range < parts.ranges.size()) {
                TParts::TRange& range = parts.ranges[m_range];
                for (; m_rangeHitsTaken < range.hits.size(); ++m_rangeHitsTaken) {
                    m_matches.push_back(range.hits[m_rangeHitsTaken].first);
                    m_matchKeys.push_back(std::move(range.hits[m_rangeHitsTaken].second));
                    any = true;
                }
                if (!range.done)
                    break;
                ++m_range;
                m_rangeHitsTaken = 0;
                any = true;
            }
            return any || parts.error || m_range >= parts.ranges.size();
        };
        const qint64 left = std::max<qint64>(0, ms - clock.elapsed());
        parts.changed.wait_for(guard, std::chrono::milliseconds(left), taken);
        if (parts.error)
            throw db::EDatabaseError(*parts.error);
        if (m_range < parts.ranges.size())
            return false;
        guard.unlock();
        m_parts.reset();
        m_walkDone = true;
        return true;
    } catch (const db::EDatabaseError&) {
        // The read failed (the disk, another program's hold): the find-next ends with the error,
        // and the next one reads the list anew.
        EndRead();
        m_searched = false;
        m_pending = TPending::None;
        if (m_timer)
            m_timer->stop();
        throw;
    }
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
    try {
        // The search's own connection reads anew for each find-next, from the current row.
        if (m_fast)
            StartRead(m_pending);
        if (!Advance(SliceMs))
            ScheduleWalk();
    } catch (...) {
        // The read failed (the disk, another program's hold): the find-next ends with the
        // error, and the next one reads the list anew.
        EndRead();
        m_pending = TPending::None;
        m_searched = !m_fast && m_searched;
        if (m_timer)
            m_timer->stop();
        throw;
    }
    return m_reported;
}

bool TADOSearch::Answered() const
{
    if (m_walkDone)
        return true;
    if (m_backward)
        return !m_matches.empty(); // the nearest hit before the current row comes first
    if (!m_positionMet)
        return false;
    switch (m_pending) {
    case TPending::First:
        // The first hit at or after the search's current row, else (the walk done) the last hit.
        return !m_matches.empty() && m_matches.back() >= m_position;
    case TPending::Next:
        return !m_matches.empty() && m_matches.back() > m_position;
    case TPending::Previous:
        // Every hit before the current row is met once the walk has passed it.
        return m_byKey || m_walkRecNo > m_position;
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
        if (MaxSliceRows > 0 && !Answered())
            return false;
    }
    // Answered: the search's own read ends here (the next find-next reads anew from the hit).
    if (m_fast)
        EndRead();
    return true;
}

void TADOSearch::Settle()
{
    const TPending op = m_pending;
    m_pending = TPending::None;
    // The hit that answers, by its place among the hits the walk met (ascending places; read
    // backwards, the nearest first).
    qsizetype chosen = -1;
    const auto firstAbove = [this](qint64 place, bool orEqual) {
        const auto it = orEqual ? std::lower_bound(m_matches.begin(), m_matches.end(), place)
                                : std::upper_bound(m_matches.begin(), m_matches.end(), place);
        return it != m_matches.end() ? qsizetype(it - m_matches.begin()) : qsizetype(-1);
    };
    if (m_backward) {
        if (op != TPending::First) {
            const auto it = std::find_if(m_matches.begin(), m_matches.end(), [this](qint64 key) { return key < m_position; });
            chosen = it != m_matches.end() ? qsizetype(it - m_matches.begin()) : -1;
        }
    } else if (op == TPending::First) {
        chosen = firstAbove(m_position, true);
        if (chosen < 0)
            chosen = qsizetype(m_matches.size()) - 1;
    } else if (op == TPending::Next) {
        chosen = firstAbove(m_position, false);
    } else if (op == TPending::Previous) {
        const auto it = std::lower_bound(m_matches.begin(), m_matches.end(), m_position);
        chosen = it == m_matches.begin() ? -1 : qsizetype(it - m_matches.begin()) - 1;
    }
    if (chosen >= 0) {
        m_position = m_matches[size_t(chosen)];
        QString key;
        if (m_fast) {
            key = m_matchKeys[size_t(chosen)];
            m_positionKey = key;
        } else {
            m_dataSet->SetRecNo(int(m_position));
            key = m_dataSet->FieldByName(m_keyField)->AsString();
        }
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
        // A read backwards answers only further steps backwards.
        if (m_fast && m_backward != (m_pending == TPending::Previous) && m_byKey)
            StartRead(m_pending);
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
    // A read left open would keep the log from being copied back while the dialog stays open:
    // the next find-next reads anew from the search's current row.
    if (m_fast)
        EndRead();
}

} // namespace recipients
