/*
 * Presents the result of a SELECT on an SQLite connection as a dataset of positioned records. When
 * the statement plainly reads one table, only the row keys are read into a snapshot. Rows are then
 * fetched a page at a time by key into a bounded cache, and edits are written back by key with
 * INSERT, UPDATE and DELETE. Any other statement is read whole into memory and is read-only,
 * unless Unique_Table names a table with an integer primary key among the result columns. Open and
 * Requery run ReadColumns, DetectJoin and TakeSnapshot in that order before fields are built. The
 * snapshot and every cached row are stamped with data_version and the change count, so that an
 * edit begun on rows another connection changed is refused as a conflict.
 */
#include "ExtADODataSet.h"
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <utility>

namespace db {

// Message of the EUpdateConflict thrown by InternalPost when the row no longer holds the values
// this dataset read; the row's current values are cached before the throw.
const char* const kUpdateConflictText = "Der Datensatz wurde inzwischen von einem anderen Programm ge\u00e4ndert. "
                                        "Die aktuellen Werte wurden neu geladen.";
// Message of the ERowDeleted thrown by InternalPost when the row to be written no longer exists
// under its key.
const char* const kRowDeletedText = "Der Datensatz wurde inzwischen von einem anderen Programm gel\u00f6scht; die \u00c4nderung "
                                    "wurde nicht gespeichert.";

namespace {

// Upper bound on cached rows. FetchPage does not evict single rows: it clears the whole cache when
// a page would go past this count.
constexpr int kCacheMax = 4096;
// Alias the snapshot query gives to the key it injects, so the outer SELECT can pick the key
// whatever the statement's own columns are called.
const char* kKeyAlias = "qly__key";

// --- a small SQL tokenizer: enough to find top-level keywords, the FROM table and literals.
struct Tok {
    // String is a single-quoted literal; Ident is a name in double quotes, backticks or brackets;
    // Number is a run that starts with a digit, such as 12 or 12abc.
    enum Kind { Word, String, Ident, Punct, Number } kind;
    // start and end are offsets into the source text, with end exclusive, so FilterToSql can
    // splice replacements in by position and can test whether two tokens touch.
    int start;
    int end;
    // Parenthesis nesting at the token. A "(" carries the outer level and its matching ")" the
    // same level, so a test for depth 0 skips subqueries and function arguments.
    int depth;
    QString text; // words upper-cased; identifiers unquoted
};

// Splits SQL into tokens, skipping whitespace, line comments and block comments. An unterminated
// block comment or quote runs to the end of the text. A doubled quote inside a literal or a quoted
// name stands for one quote character; bracketed names have no escape.
std::vector<Tok> Tokenize(const QString& s)
{
    std::vector<Tok> out;
    int depth = 0;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // A line comment is skipped up to its newline; the newline itself goes as whitespace on
        // the next round.
        if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int e = int(s.indexOf(QLatin1String("*/"), i + 2));
            i = e < 0 ? n : e + 2;
            continue;
        }
        const int start = i;
        if (c == QLatin1Char('\'')) {
            ++i;
            QString text;
            while (i < n) {
                if (s[i] == QLatin1Char('\'')) {
                    // Two quotes in a row are one quote in the token's text: 'it''s' gives it's.
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({Tok::String, start, i, depth, text});
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            // A bracketed name closes with ']'; double quotes and backticks close with the same
            // character they open with.
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++i;
            QString text;
            while (i < n) {
                if (s[i] == close) {
                    if (close != QLatin1Char(']') && i + 1 < n && s[i + 1] == close) {
                        text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({Tok::Ident, start, i, depth, text});
            continue;
        }
        // Words and numbers share one scan, including '_' and '$'. The text is upper-cased, so
        // later keyword tests compare against upper case; the original spelling stays reachable
        // through start and end.
        if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('$')))
                ++i;
            const QString w = s.mid(start, i - start);
            out.push_back({c.isDigit() ? Tok::Number : Tok::Word, start, i, depth, w.toUpper()});
            continue;
        }
        if (c == QLatin1Char('('))
            out.push_back({Tok::Punct, start, ++i, depth++, QStringLiteral("(")});
        else if (c == QLatin1Char(')')) {
            // Depth is clamped at zero, so a stray ")" cannot push later tokens to a negative
            // level.
            depth = std::max(0, depth - 1);
            out.push_back({Tok::Punct, start, ++i, depth, QStringLiteral(")")});
        } else
            out.push_back({Tok::Punct, start, ++i, depth, QString(c)});
    }
    return out;
}

// Quotes an identifier for splicing into generated SQL; every table, column and alias name built
// in this file passes through here.
QString Q(const QString& name) { return QuoteName(name); }

// The three names SQLite accepts for the implicit rowid, compared without regard to case.
bool IsRowidName(const QString& n)
{
    return n.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 ||
           n.compare(QLatin1String("oid"), Qt::CaseInsensitive) == 0 ||
           n.compare(QLatin1String("_rowid_"), Qt::CaseInsensitive) == 0;
}

// Parameters are stored without their prefix character and in lower case, so ":Id", "@ID", "$id"
// and "id" all name the same entry.
QString LowerParamName(const QString& n)
{
    QString s = n;
    if (!s.isEmpty() && (s[0] == QLatin1Char(':') || s[0] == QLatin1Char('@') || s[0] == QLatin1Char('$') ||
                         s[0] == QLatin1Char('?')))
        s = s.mid(1);
    return s.toLower();
}

// Converts one column of the current result row by its SQLite storage class: INTEGER to qlonglong,
// REAL to double, TEXT read as UTF-16, BLOB to QByteArray, and NULL to an invalid QVariant.
QVariant ColumnValue(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
        const void* p = sqlite3_column_text16(st, i);
        // The byte count is taken after the UTF-16 text was requested, so it counts UTF-16 bytes;
        // halving it gives the QChar length.
        const int bytes = sqlite3_column_bytes16(st, i);
        // A null text pointer is an error only when the connection reports SQLITE_NOMEM; otherwise
        // it is read as an empty string of zero bytes.
        if (!p && sqlite3_errcode(sqlite3_db_handle(st)) == SQLITE_NOMEM)
            throw EDatabaseError(QStringLiteral("Out of memory reading a column"), SQLITE_NOMEM);
        return QVariant(QString(reinterpret_cast<const QChar*>(p), bytes / 2));
    }
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st, i);
        const int bytes = sqlite3_column_bytes(st, i);
        return QVariant(QByteArray(static_cast<const char*>(p), bytes));
    }
    default:
        return QVariant();
    }
}

// Resets a statement when a read leaves early (also on exceptions): a statement left running
// would keep the database's read lock and block every writer.
struct ResetGuard {
    // Held by reference, so the guard must not outlive the statement it resets.
    Statement& st;
    ~ResetGuard() { st.Reset(); }
};

} // namespace

// Reads the dataset makes on its own (column probes, snapshots, pages, locate) stay out of the
// connection's statement log; the statement it was given is logged once per open and requery,
// and its writes (INSERT, UPDATE, DELETE) are logged as they run.
struct TExtADODataSet::SilentStatements {
    // While alive, the connection's OnStatement hook is moved out and cleared, and the destructor
    // moves it back even when an exception leaves the scope. When these nest, the inner one saves
    // and restores the already cleared hook and the outermost restores the real one.
    Connection* conn;
    std::function<void(const QString&)> saved;
    // A null connection is accepted; then nothing is saved or restored.
    explicit SilentStatements(Connection* c) : conn(c), saved(c ? std::move(c->OnStatement) : nullptr)
    {
        if (conn)
            conn->OnStatement = nullptr;
    }
    ~SilentStatements()
    {
        if (conn)
            conn->OnStatement = std::move(saved);
    }
};

// A transaction around a post, inside the caller's when there is one; its BEGIN and COMMIT stay
// out of the statement log (which shows the dataset's writes). Rolled back unless committed.
class TExtADODataSet::PostTransaction {
public:
    // BEGIN runs while logging is off. If BeginTrans throws, no object exists, so no rollback is
    // attempted.
    explicit PostTransaction(Connection* conn) : m_conn(conn)
    {
        SilentStatements silent(m_conn);
        m_conn->BeginTrans();
    }
    ~PostTransaction()
    {
        // After Commit nothing is left to undo; any other exit, normal or by exception, rolls
        // back.
        if (m_done)
            return;
        // Exceptions from the rollback are swallowed because this destructor runs while the post's
        // own exception is unwinding.
        try {
            SilentStatements silent(m_conn);
            m_conn->RollbackTrans();
        } catch (...) {
            // The post's own failure is passed on; a transaction SQLite could not roll back here
            // was rolled back by SQLite itself after that failure.
        }
    }
    void Commit()
    {
        SilentStatements silent(m_conn);
        m_conn->CommitTrans();
        // Set only once CommitTrans has returned, so a commit that throws is still followed by the
        // rollback in the destructor.
        m_done = true;
    }

private:
    Connection* m_conn;
    bool m_done = false;
};

namespace {

// A declared DECIMAL or NUMERIC type counts as decimal when BCD is enabled. Without BCD, only
// DECIMAL with a precision above 15 counts: "DECIMAL(18,4)" gives precision 18 and true, while
// "NUMERIC(18,4)" is true only with enableBCD.
bool IsDecimalDecl(const QString& declType, bool enableBCD)
{
    const QString u = declType.toUpper();
    const int paren = int(u.indexOf(QLatin1Char('(')));
    const QString base = (paren >= 0 ? u.left(paren) : u).trimmed();
    if (!base.contains(QLatin1String("DECIMAL")) && !base.contains(QLatin1String("NUMERIC")))
        return false;
    // The precision is the first number between the parentheses, or 0 when there are no
    // parentheses or the text is not a number.
    const int precision = paren >= 0 ? u.mid(paren + 1).section(QLatin1Char(','), 0, 0).section(QLatin1Char(')'), 0, 0).trimmed().toInt() : 0;
    return enableBCD || (base.contains(QLatin1String("DECIMAL")) && precision > 15);
}

// Compares a record value with a searched value. Null matches only null. With no options, two
// numbers compare as doubles, so 1 matches 1.0. Otherwise the values compare as text: by prefix
// for a partial key, and with or without case as asked.
bool ValuesMatch(const QVariant& a, const QVariant& b, TLocateOptions options)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an && bn;
    const auto numeric = [](const QVariant& v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::Double;
    };
    // Numeric equality applies only without options; with loCaseInsensitive two numbers compare as
    // their text.
    if (!options && numeric(a) && numeric(b))
        return a.toDouble() == b.toDouble();
    QString sa = a.toString();
    const QString sb = b.toString();
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (options & loPartialKey)
        return sa.startsWith(sb, cs);
    // A number searched with text is parsed first, so a value of 5 matches " 5 ".
    if (numeric(a) && !numeric(b)) {
        bool ok = false;
        const double d = sb.trimmed().toDouble(&ok);
        if (ok)
            return a.toDouble() == d;
    }
    return sa.compare(sb, cs) == 0;
}

} // namespace

// ------------------------------------------------------------------ static helpers

QString TExtADODataSet::RewriteFilterText(const QString& filter)
{
    // Inserts a space between AND or OR and an opening parenthesis, ignoring case: "A=1 AND(B=2)"
    // becomes "A=1 AND (B=2)".
    static const QRegularExpression re(QStringLiteral("(AND|OR)\\("), QRegularExpression::CaseInsensitiveOption);
    QString s = filter;
    s.replace(re, QStringLiteral("\\1 ("));
    return s;
}

// Turns a filter into SQL that SQLite accepts. In a literal that follows LIKE, '*' becomes '%'; "=
// NULL" becomes "IS NULL" and "<> NULL" becomes "IS NOT NULL". The edits are recorded as offset
// ranges of the original text.
QString TExtADODataSet::FilterToSql(const QString& filter)
{
    const std::vector<Tok> toks = Tokenize(filter);
    struct Edit { int start, end; QString text; };
    std::vector<Edit> edits;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Tok& t = toks[i];
        if (t.kind == Tok::String && i > 0 && toks[i - 1].kind == Tok::Word && toks[i - 1].text == QLatin1String("LIKE")) {
            QString lit = t.text;
            lit.replace(QLatin1Char('*'), QLatin1Char('%'));
            // The tokenizer removed the doubled quotes, so they are doubled again when the literal
            // is rebuilt: 'a*''b' becomes 'a%''b'.
            lit.replace(QLatin1Char('\''), QLatin1String("''"));
            edits.push_back({t.start, t.end, QLatin1Char('\'') + lit + QLatin1Char('\'')});
        } else if (t.kind == Tok::Word && t.text == QLatin1String("NULL") && i > 0 && toks[i - 1].kind == Tok::Punct) {
            const Tok& p = toks[i - 1];
            if (p.text == QLatin1String("=")) {
                // "!=", "<=" and ">=" reach here as a sign that touches "="; in those cases NULL
                // is left as written, so "X >= NULL" is not changed.
                if (i > 1 && toks[i - 2].kind == Tok::Punct && toks[i - 2].end == p.start &&
                    (toks[i - 2].text == QLatin1String("!") || toks[i - 2].text == QLatin1String("<") ||
                     toks[i - 2].text == QLatin1String(">")))
                    continue;
                edits.push_back({p.start, t.end, QStringLiteral("IS NULL")});
            } else if (p.text == QLatin1String(">") && i > 1 && toks[i - 2].text == QLatin1String("<") &&
                       toks[i - 2].end == p.start) {
                edits.push_back({toks[i - 2].start, t.end, QStringLiteral("IS NOT NULL")});
            }
        }
    }
    QString out = filter;
    // Applied from the last edit back to the first, so the offsets of edits not yet applied still
    // point at the original text.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
        out.replace(it->start, it->end - it->start, it->text);
    return out;
}

// Maps a declared column type to a field type and size by ordered substring tests on the part
// before the parenthesis, and the first test that matches wins. Examples: "BIGINT" gives
// ftLargeint; "VARCHAR(40)" gives ftWideString of size 40; "CHAR(2)" gives ftFixedChar of size 2;
// "TEXT" gives ftMemo; "NUMERIC(5)" gives ftInteger; "NUMERIC(5,2)" gives ftFloat; an empty type
// gives ftVariant; a type matching no test gives ftFloat.
TFieldType TExtADODataSet::FieldTypeFromDecl(const QString& declType, int* size)
{
    // n is the first argument in parentheses (length or precision) and m the second (scale). m
    // stays -1 when there is no comma, and both stay at their start values without parentheses.
    int n = 0, m = -1;
    const QString u = declType.trimmed().toUpper();
    QString base = u;
    const int paren = int(u.indexOf(QLatin1Char('(')));
    if (paren >= 0) {
        base = u.left(paren).trimmed();
        const QString args = u.mid(paren + 1).section(QLatin1Char(')'), 0, 0);
        n = args.section(QLatin1Char(','), 0, 0).trimmed().toInt();
        if (args.contains(QLatin1Char(',')))
            m = args.section(QLatin1Char(','), 1, 1).trimmed().toInt();
    }
    int sz = 0;
    TFieldType t;
    const auto has = [&](const char* w) { return base.contains(QLatin1String(w)); };
    // A column with no declared type, as for most expressions, becomes a variant.
    if (base.isEmpty())
        t = ftVariant;
    else if (has("DATETIME") || has("TIMESTAMP"))
        t = ftDateTime;
    else if (has("INT")) {
        if (has("SMALLINT") || has("TINYINT"))
            t = ftSmallint;
        else if (has("BIGINT") || has("INT8") || has("BIG INT"))
            t = ftLargeint;
        else
            t = ftInteger;
    } else if (base == QLatin1String("BOOL") || base == QLatin1String("BOOLEAN") || base == QLatin1String("BIT") ||
               base == QLatin1String("YESNO") || base == QLatin1String("LOGICAL"))
        t = ftBoolean;
    else if (has("MEMO") || has("LONGTEXT") || has("NOTE") || has("CLOB"))
        t = ftMemo;
    else if (has("CHAR") || has("TEXT") || base == QLatin1String("STRING")) {
        // Character types without a length, such as plain TEXT or VARCHAR, are treated as memo.
        if (n > 0) {
            const bool fixed = (base == QLatin1String("CHAR") || base == QLatin1String("NCHAR") ||
                                base == QLatin1String("CHARACTER"));
            t = fixed ? ftFixedChar : ftWideString;
            sz = n;
        } else {
            t = ftMemo;
        }
    } else if (has("BLOB") || has("BINARY") || has("IMAGE") || has("OLE")) {
        // VARBINARY is tested first because it also contains BINARY.
        if (n > 0 && has("VARBINARY")) {
            t = ftVarBytes;
            sz = n;
        } else if (n > 0 && has("BINARY")) {
            t = ftBytes;
            sz = n;
        } else
            t = ftBlob;
    } else if (has("REAL") || has("FLOA") || has("DOUB") || has("SINGLE"))
        t = ftFloat;
    else if (has("CURRENCY") || has("MONEY"))
        t = ftBCD;
    else if (has("DECIMAL") || has("NUMERIC") || has("NUMBER"))
        t = (n > 0 && n < 10 && m <= 0) ? ftInteger : ftFloat;
    else if (base == QLatin1String("DATE"))
        t = ftDate;
    else if (base == QLatin1String("TIME"))
        t = ftTime;
    else if (has("GUID") || has("UNIQUEIDENTIFIER")) {
        t = ftGuid;
        sz = 38;
    } else
        t = ftFloat; // SQLite's NUMERIC affinity
    if (size)
        *size = sz;
    return t;
}

// ------------------------------------------------------------------ set-up

TExtADODataSet::TExtADODataSet(Connection* connection) : m_conn(connection) {}

// Closes first, then destroys the nested detail datasets before m_selfSource, which they use as
// their master source, and only then the master link.
TExtADODataSet::~TExtADODataSet()
{
    CloseForDestroy();
    m_nested.clear();
    m_selfSource.reset();
    m_masterLink.reset();
}

void TExtADODataSet::SetConnection(Connection* connection)
{
    // Setting the same connection again is allowed at any time; a different one needs a closed
    // dataset.
    if (connection == m_conn)
        return;
    CheckInactive();
    m_conn = connection;
}

void TExtADODataSet::SetCommandText(const QString& sql)
{
    if (sql == m_commandText)
        return;
    CheckInactive();
    m_commandText = sql;
}

void TExtADODataSet::SetParamValue(const QString& name, const QVariant& value)
{
    // Stored under the normalized name that BindParams looks up. A value set while the dataset is
    // open is bound the next time the statement is prepared, as on Requery.
    m_params.insert(LowerParamName(name), value);
}

// Binds each named parameter of the statement, counting from 1. Values from PrepareMaster take
// precedence over those from SetParamValue. Unnamed "?" parameters, and names with no value in
// either map, are left unbound.
void TExtADODataSet::BindParams(Statement& st) const
{
    const int count = st.ParameterCount();
    for (int i = 1; i <= count; ++i) {
        const QString name = st.ParameterName(i);
        if (name.isEmpty())
            continue;
        const QString lower = LowerParamName(name);
        const auto master = m_masterParams.constFind(lower);
        if (master != m_masterParams.constEnd()) {
            st.Bind(i, master.value());
            continue;
        }
        const auto it = m_params.constFind(lower);
        if (it != m_params.constEnd())
            st.Bind(i, it.value());
    }
}

QString TExtADODataSet::CleanStatement() const
{
    // Trailing semicolons are removed so the statement can be wrapped as a subquery "(...)":
    // "SELECT * FROM t ;;" becomes "SELECT * FROM t".
    QString sql = m_commandText.trimmed();
    while (sql.endsWith(QLatin1Char(';')))
        sql = sql.left(sql.size() - 1).trimmed();
    return sql;
}

QString TExtADODataSet::AdjustFilterText(const QString& filter) const
{
    return RewriteFilterText(filter);
}

QString TExtADODataSet::FilterSql() const
{
    // Empty unless the filter is switched on and not blank; otherwise the filter text converted by
    // FilterToSql.
    if (!Filtered() || Filter().trimmed().isEmpty())
        return QString();
    return FilterToSql(Filter());
}

bool TExtADODataSet::CanModify() const
{
    // Only an open, keyed dataset with at least one updatable column can be modified.
    if (!Active() || !Keyed())
        return false;
    for (const Column& c : m_columns)
        if (c.updatable)
            return true;
    return false;
}

// Decides whether the statement reads one table plainly enough for rows to be re-read and written
// by key. It must start with SELECT and contain none of the refused words at depth 0. It must name
// one table after FROM, optionally with a schema, in which case the table part is taken. Every
// result column must come straight from that table. On success *table gets the table name that
// SQLite reported for the first column.
bool TExtADODataSet::DetectTable(const QString& sql, const std::vector<Column>& cols, QString* table) const
{
    if (cols.empty())
        return false;
    const std::vector<Tok> toks = Tokenize(sql);
    if (toks.empty() || toks[0].kind != Tok::Word || toks[0].text != QLatin1String("SELECT"))
        return false;
    static const QSet<QString> refused = {
        QStringLiteral("DISTINCT"), QStringLiteral("GROUP"), QStringLiteral("UNION"), QStringLiteral("INTERSECT"),
        QStringLiteral("EXCEPT"), QStringLiteral("JOIN"), QStringLiteral("HAVING"), QStringLiteral("WINDOW"),
        QStringLiteral("VALUES"), QStringLiteral("WITH")};
    QString from;
    for (size_t i = 1; i < toks.size(); ++i) {
        const Tok& t = toks[i];
        // Only tokens at depth 0 count, so a JOIN or GROUP BY inside a subquery or function call
        // does not refuse the statement.
        if (t.depth != 0)
            continue;
        if (t.kind == Tok::Word && refused.contains(t.text))
            return false;
        if (from.isEmpty() && t.kind == Tok::Word && t.text == QLatin1String("FROM")) {
            size_t j = i + 1;
            if (j >= toks.size() || (toks[j].kind != Tok::Word && toks[j].kind != Tok::Ident))
                return false;
            // A quoted name is taken without its quotes; a bare word is taken from the source
            // text, because the token's own text is upper-cased.
            from = toks[j].kind == Tok::Ident ? toks[j].text : sql.mid(toks[j].start, toks[j].end - toks[j].start);
            if (j + 2 < toks.size() && toks[j + 1].text == QLatin1String(".") &&
                (toks[j + 2].kind == Tok::Word || toks[j + 2].kind == Tok::Ident)) {
                j += 2;
                from = toks[j].kind == Tok::Ident ? toks[j].text : sql.mid(toks[j].start, toks[j].end - toks[j].start);
            }
            // More than one table in the FROM clause?
            for (size_t k = j + 1; k < toks.size(); ++k) {
                if (toks[k].depth != 0)
                    continue;
                if (toks[k].kind == Tok::Word &&
                    (toks[k].text == QLatin1String("WHERE") || toks[k].text == QLatin1String("ORDER") ||
                     toks[k].text == QLatin1String("LIMIT")))
                    break;
                // A comma or "(" at depth 0 before WHERE, ORDER or LIMIT means a second table or a
                // table function, so "FROM a, b" is refused.
                if (toks[k].kind == Tok::Punct && (toks[k].text == QLatin1String(",") || toks[k].text == QLatin1String("(")))
                    return false;
            }
            // The scan resumes after the table name. from is now set, so a later top-level FROM is
            // not read again.
            i = j;
        }
    }
    if (from.isEmpty())
        return false;
    // Any column without a source table or origin column, such as "a + 1" or a literal, refuses
    // table mode, and the statement is then read whole.
    for (const Column& c : cols)
        if (c.table.isEmpty() || c.origin.isEmpty() || c.table.compare(from, Qt::CaseInsensitive) != 0)
            return false;
    *table = cols[0].table;
    return true;
}

// Prepares the statement to learn each result column's name, declared type, table and origin. It
// then sets table mode from the table's own metadata, or tries DetectJoinKey when DetectTable
// refuses. Key and table state is cleared first, so a statement that fits neither case is
// read-only.
void TExtADODataSet::ReadColumns(const QString& sql)
{
    SilentStatements silent(m_conn);
    m_columns.clear();
    m_tableMode = false;
    m_table.clear();
    m_keyName.clear();
    m_keyColumnName.clear();
    {
        // The statement is only prepared here and never stepped; the column metadata comes from
        // preparation.
        Statement st(*m_conn, sql);
        for (int i = 0; i < st.ColumnCount(); ++i) {
            Column c;
            c.name = st.ColumnName(i);
            c.declType = st.ColumnDeclType(i);
            c.table = st.ColumnTable(i);
            c.origin = st.ColumnOrigin(i);
            m_columns.push_back(c);
        }
    }
    QString table;
    if (!DetectTable(sql, m_columns, &table)) {
        DetectJoinKey();
        return;
    }
    // The table's columns: types, NOT NULL, defaults, the rowid alias, generated columns.
    struct Info { QString type; bool notNull; QString dflt; int pk; int hidden; };
    QHash<QString, Info> info;
    int pkCount = 0;
    QString pkName;
    QString idName;
    for (const QVariantList& r : m_conn->Select(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk, hidden "
                                                               "FROM pragma_table_xinfo(?1)"), {table})) {
        const QString name = r.value(0).toString();
        info.insert(name.toLower(), {r.value(1).toString(), r.value(2).toLongLong() != 0,
                                     r.value(3).isNull() ? QString() : r.value(3).toString(),
                                     int(r.value(4).toLongLong()), int(r.value(5).toLongLong())});
        if (r.value(4).toLongLong() > 0) {
            ++pkCount;
            pkName = name;
        }
        if (name.compare(QLatin1String("_ID"), Qt::CaseInsensitive) == 0)
            idName = name;
    }
    if (info.isEmpty())
        return;
    QString rowidAlias;
    // Only a single primary key column declared exactly INTEGER aliases SQLite's rowid; INT or a
    // composite key does not.
    if (pkCount == 1 && info.value(pkName.toLower()).type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
        rowidAlias = pkName;
    // A column named _ID that is the rowid alias becomes the key under its own name. Otherwise the
    // key is rowid, and the alias column, if there is one, holds it: for "id INTEGER PRIMARY KEY",
    // m_keyName is "rowid" and m_keyColumnName is "id".
    if (!idName.isEmpty() && idName == rowidAlias) {
        m_keyName = idName;
        m_keyColumnName = idName;
    } else {
        m_keyName = QStringLiteral("rowid");
        m_keyColumnName = rowidAlias;
    }
    for (Column& c : m_columns) {
        // A column the table info does not list, such as rowid selected by name, gets no NOT NULL
        // flag and no default.
        const Info in = info.value(c.origin.toLower(), Info{c.declType, false, QString(), 0, 0});
        // The rowid counts as selected when the origin is rowid, oid or _rowid_ and the table has
        // no real column of that name.
        const bool isRowid = !info.contains(c.origin.toLower()) && IsRowidName(c.origin);
        c.autoInc = isRowid || (!rowidAlias.isEmpty() && c.origin.compare(rowidAlias, Qt::CaseInsensitive) == 0);
        // The rowid, its alias, generated columns and columns unknown to the table are never
        // written.
        c.updatable = !c.autoInc && in.hidden < 2 && info.contains(c.origin.toLower());
        c.notNull = in.notNull;
        c.defaultExpr = in.dflt;
    }
    m_table = table;
    m_tableMode = true;
}

QString TExtADODataSet::QuotedKey() const
{
    // rowid is spliced bare; any other key name goes through QuoteName.
    return m_keyName.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 ? QStringLiteral("rowid") : Q(m_keyName);
}

// Builds the keys that record positions map to. In table mode these are the key values the
// statement yields, or keys kept or handed in; otherwise they are ordinals of rows read whole into
// m_rows. The user filter and the master condition become one WHERE over the statement's result.
// The snapshot is stamped with data_version, change count and rollback count, and the page
// statement is prepared. When the key cannot be selected, the statement is read whole instead.
void TExtADODataSet::TakeSnapshot()
{
    // Built aside and swapped in at the end: a statement or filter that fails leaves the
    // dataset's current snapshot as it was.
    const QString sql = CleanStatement();
    QString filter = FilterSql();
    const QString master = PrepareMaster();
    if (!master.isEmpty())
        filter = filter.isEmpty() ? master : QStringLiteral("(%1) AND (%2)").arg(filter, master);
    // The page size is fixed per snapshot, because the page statement below is prepared with
    // exactly this many placeholders.
    m_pageSize = m_backgroundFetchSize;
    SilentStatements silent(m_conn);
    // Taken before the rows: a change another connection commits while they are read counts as
    // one made after the snapshot.
    const qint64 version = DataVersion();
    const qint64 changes = TotalChanges();
    const qint64 rollbacks = m_conn->Rollbacks();
    std::vector<qint64> keys;
    std::vector<QVariantList> rows;
    bool sorted = true;
    std::unique_ptr<Statement> pageStmt;
    bool tableMode = m_tableMode;
    std::optional<std::vector<qint64>> known = std::exchange(m_knownKeys, std::nullopt);
    std::optional<std::vector<std::pair<qint64, int>>> knownIndex = std::exchange(m_knownIndex, std::nullopt);
    // Keys the caller read, or those held now, stand for the table only while nothing changed
    // since the read that gave them: else the statement reads them.
    if (known && std::exchange(m_knownStamp, TReadStamp()) != TReadStamp{version, changes}) {
        // The known keys came from a read with a different stamp, so the statement reads the keys
        // itself.
        known.reset();
        knownIndex.reset();
    }
    // Held keys are reused only when the version saved for keeping equals data_version now and no
    // rollback happened since. m_keepVersion is consumed (set to -1) whether or not the keys are
    // kept.
    const bool keep = std::exchange(m_keepVersion, -1) == version && version >= 0 && m_keysRollbacks == rollbacks;
    bool knownTaken = false;
    // The keys held now, kept (KeepKeys): moved into the new snapshot, and back should it fail.
    bool kept = false;
    // If anything below throws while the held keys sit in the local vector, the destructor moves
    // them back into m_keys; kept is cleared just before the final swap.
    struct KeepBack {
        std::vector<qint64>& from;
        std::vector<qint64>& to;
        bool& kept;
        ~KeepBack()
        {
            if (kept)
                to = std::move(from);
        }
    } keepBack{keys, m_keys, kept};
    // Held keys stand for the result only without a filter, without a master source and without a
    // pending insert placeholder.
    if (keep && !known && tableMode && filter.isEmpty() && !m_masterSource && m_pendingPos < 0) {
        keys = std::move(m_keys);
        kept = true;
        sorted = m_keysSorted;
    } else if (tableMode && known && filter.isEmpty() && !m_masterSource) {
        // The caller knows the statement's keys: they are the snapshot.
        keys = std::move(*known);
        knownTaken = true;
        // The keys are checked for strictly ascending order; a repeated key also counts as
        // unsorted.
        for (size_t i = 1; i < keys.size() && sorted; ++i)
            sorted = keys[i - 1] < keys[i];
    } else if (tableMode) {
        // The key goes in front of the statement's own columns; the statement's ORDER BY and WHERE
        // stay as written, the filter is a WHERE over its result.
        const std::vector<Tok> toks = Tokenize(sql);
        // The key is inserted after the first token, SELECT: "SELECT a, b FROM t" becomes "SELECT
        // rowid AS <alias>, a, b FROM t", and the outer query selects only that alias.
        const QString injected = sql.left(toks[0].end) + QStringLiteral(" %1 AS %2,").arg(QuotedKey(), Q(kKeyAlias)) +
                                 sql.mid(toks[0].end);
        QString snap = QStringLiteral("SELECT %1 FROM (%2)").arg(Q(kKeyAlias), injected);
        if (!filter.isEmpty())
            snap += QStringLiteral(" WHERE (%1)").arg(filter);
        std::unique_ptr<Statement> st;
        try {
            st = std::make_unique<Statement>(*m_conn, snap);
        } catch (const EDatabaseError&) {
            // With a filter, the unfiltered query is prepared as a probe. If the probe fails too,
            // its error leaves here; otherwise the filter's error is rethrown. In both cases there
            // is no fallback to whole reading.
            if (!filter.isEmpty()) {
                // A filter SQLite rejects is the filter's error, not a reason to read the table whole.
                Statement probe(*m_conn, QStringLiteral("SELECT %1 FROM (%2)").arg(Q(kKeyAlias), injected));
                throw;
            }
            // Without a filter, a failed prepare means the key cannot be selected, so the
            // statement is read whole.
            tableMode = false; // e.g. a table without rowid: read the statement whole
        }
        if (tableMode) {
            ResetGuard guard{*st};
            BindParams(*st);
            // Room for about the old count plus a sixteenth plus 64: an old snapshot of 1600 keys
            // reserves 1764.
            keys.reserve(m_keys.size() + m_keys.size() / 16 + 64); // a requery: about the old size
            sqlite3_stmt* h = st->Handle();
            qint64 prev = INT64_MIN;
            while (st->Step()) {
                const qint64 k = sqlite3_column_int64(h, 0);
                // Any key not greater than the one before marks the snapshot unsorted, and
                // PositionOfKey then uses the sorted index in place of a binary search.
                if (k <= prev)
                    sorted = false;
                prev = k;
                keys.push_back(k);
            }
        }
    }
    if (tableMode) {
        // Page reader: rows by key from the base table.
        QStringList cols;
        for (const Column& c : m_columns)
            cols << (IsRowidName(c.origin) && c.autoInc && !c.updatable && m_keyColumnName.isEmpty()
                         ? QStringLiteral("rowid")
                         : Q(c.origin));
        QStringList marks;
        // One placeholder per page slot. Unused slots are bound to NULL, which IN never matches:
        // with a page of 3 the query ends "IN (?1,?2,?3)".
        for (int i = 1; i <= m_pageSize; ++i)
            marks << QStringLiteral("?%1").arg(i);
        // The key is column 0 of the page statement and the statement's columns follow from 1, so
        // FetchPage and ReadRowNow read column i at index i + 1.
        pageStmt = std::make_unique<Statement>(
            *m_conn, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4)")
                         .arg(QuotedKey(), cols.join(QStringLiteral(", ")), Q(m_table), marks.join(QStringLiteral(","))));
    }
    if (!tableMode) {
        // Read whole: every row in memory, read-only.
        QString whole = sql;
        if (!filter.isEmpty())
            whole = QStringLiteral("SELECT * FROM (%1) WHERE (%2)").arg(sql, filter);
        Statement st(*m_conn, whole);
        ResetGuard guard{st};
        BindParams(st);
        sqlite3_stmt* h = st.Handle();
        const int n = st.ColumnCount();
        while (st.Step()) {
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row.append(ColumnValue(h, i));
            // Rows read whole are keyed by their ordinal 0, 1, 2 and so on, which index m_rows.
            keys.push_back(qint64(rows.size()));
            rows.push_back(std::move(row));
        }
    }

    // Table mode ended in the fallback: table and key names are cleared and columns are made
    // read-only, so writes are refused.
    if (!tableMode && m_tableMode) {
        for (Column& c : m_columns)
            c.updatable = false;
        m_table.clear();
        m_keyName.clear();
        m_keyColumnName.clear();
        m_tableMode = false;
    }
    // Nothing below throws, so the kept keys no longer need to be moved back.
    kept = false;
    m_keys = std::move(keys);
    m_rows = std::move(rows);
    m_keysSorted = sorted;
    m_pageStmt = std::move(pageStmt);
    m_cache.clear();
    m_index.clear();
    m_indexValid = false;
    // A handed-in index is used only for unsorted keys; sorted keys are found by binary search
    // without it.
    if (knownTaken && knownIndex && !sorted) {
        m_index = std::move(*knownIndex);
        m_indexValid = true;
    }
    m_pendingPos = -1;
    m_snapshotCondition = filter;
    m_snapshotVersion = version;
    m_keysVersion = version;
    m_keysChanges = changes;
    m_keysRollbacks = rollbacks;
    // A new generation makes bookmarks of whole-read rows from earlier snapshots invalid.
    ++m_generation;
}

QString TExtADODataSet::UniqueFieldName(const QString& column, int index, QStringList& used)
{
    // An empty column name becomes COLUMNn, counted from 1. A name already used, ignoring case,
    // gets _1, _2 and so on until it is unused: with "id" and "id_1" taken, "ID" becomes "ID_2".
    QString name = column.isEmpty() ? QString::asprintf("COLUMN%d", index + 1) : column;
    const QString stem = name;
    for (int k = 1; used.contains(name, Qt::CaseInsensitive); ++k)
        name = QString::asprintf("%s_%d", stem.toUtf8().constData(), k);
    used << name;
    return name;
}

// Creates one field per result column, with the column index as its data index. The type comes
// from the declared type when there is one or in table mode. Otherwise it comes from the first
// non-null value among the rows read whole, which is why fields are built after the snapshot. The
// arguments to SetupField are the origin, read-only, visible and required flags.
void TExtADODataSet::CreateFieldsFromColumns()
{
    QStringList used;
    for (int i = 0; i < int(m_columns.size()); ++i) {
        const Column& c = m_columns[size_t(i)];
        const QString name = UniqueFieldName(c.name, i, used);

        int size = 0;
        TFieldType type;
        if (!c.declType.isEmpty() || m_tableMode) {
            type = FieldTypeFromDecl(c.declType, &size);
        } else {
            // An expression: the type of its first non-null value.
            type = ftWideString;
            size = 255;
            // Only the first non-null value decides the type; text or any other type keeps
            // ftWideString of size 255.
            for (const QVariantList& r : m_rows) {
                const QVariant v = r.value(i);
                if (v.isNull())
                    continue;
                switch (v.typeId()) {
                case QMetaType::LongLong: type = ftLargeint; size = 0; break;
                case QMetaType::Double: type = ftFloat; size = 0; break;
                case QMetaType::QByteArray: type = ftBlob; size = 0; break;
                default: break;
                }
                break;
            }
        }
        // A DECIMAL or NUMERIC declaration typed as float becomes BCD under the rules of
        // IsDecimalDecl.
        if (type == ftFloat && IsDecimalDecl(c.declType, m_enableBCD))
            type = ftBCD;
        if (c.autoInc && (type == ftInteger || type == ftLargeint || type == ftSmallint || type == ftVariant ||
                          IsRowidName(c.origin)))
            type = ftAutoInc;
        TField* f = AddField(name, type, size, i);
        // A rowid selected by name that is not the key's alias column is hidden. Required is set
        // only for keyed, updatable NOT NULL columns that are not boolean.
        SetupField(f, c.origin, !c.updatable,
                   !(IsRowidName(c.origin) && c.autoInc && m_keyColumnName.compare(c.origin, Qt::CaseInsensitive) != 0),
                   Keyed() && c.updatable && c.notNull && type != ftBoolean);
    }
    CreateNestedFields();
}

bool TExtADODataSet::ColumnsChanged(const std::vector<Column>& before) const
{
    // Compares the column count, then name, declared type and updatable flag position by position;
    // changes to a column's table, origin or default are not counted.
    if (before.size() != m_columns.size())
        return true;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].name != m_columns[i].name || before[i].declType != m_columns[i].declType ||
            before[i].updatable != m_columns[i].updatable)
            return true;
    return false;
}

void TExtADODataSet::InternalOpen()
{
    if (!m_conn || !m_conn->Connected())
        throw EDatabaseError(QStringLiteral("Connection not assigned or not open"));
    if (CleanStatement().isEmpty())
        throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
    // The statement text is logged once here; every read below runs with logging off.
    if (m_conn->OnStatement)
        m_conn->OnStatement(m_commandText);
    // ReadColumns must come first: DetectJoin uses its columns, and TakeSnapshot depends on the
    // table mode it sets.
    ReadColumns(CleanStatement());
    DetectJoin();
    TakeSnapshot();
    CreateFieldsFromColumns();
    PrefetchInitial();
}

// Keys a caller read, together with the stamp of that read. TakeSnapshot uses them once, only when
// the stamp still equals data_version and the change count, and clears them either way.
void TExtADODataSet::SetKnownKeys(std::vector<qint64> keys, TReadStamp stamp)
{
    m_knownKeys = std::move(keys);
    m_knownStamp = stamp;
    m_knownIndex.reset();
}

void TExtADODataSet::SetKnownKeys(std::vector<qint64> keys, std::vector<std::pair<qint64, int>> index, TReadStamp stamp)
{
    m_knownIndex.reset();
    // An index is taken only when it has exactly one entry per key.
    if (index.size() == keys.size())
        m_knownIndex = std::move(index);
    m_knownKeys = std::move(keys);
    m_knownStamp = stamp;
}

// Moves the keys out before closing, stamped with data_version and the change count at this
// moment, in the form SetKnownKeys takes. A closed dataset, one read whole, or one with a pending
// insert gives no keys and an empty stamp.
std::vector<qint64> TExtADODataSet::CloseTakingKeys(TReadStamp& stamp)
{
    std::vector<qint64> keys;
    stamp = TReadStamp();
    if (Active() && m_tableMode && m_pendingPos < 0) {
        // Current when the caller asked (KeysCurrent); this connection's own changes since are
        // the caller's to know.
        stamp = TReadStamp{DataVersion(), TotalChanges()};
        keys = std::move(m_keys);
    }
    m_keys.clear();
    Close();
    return keys;
}

bool TExtADODataSet::KeysCurrent() const
{
    // data_version changes when another connection commits, so equality means no other connection
    // wrote since the keys were read. Filters, a master source, a pending insert, a state other
    // than browse or a rollback since all make the keys not current.
    return Active() && m_tableMode && State() == dsBrowse && m_pendingPos < 0 && !m_masterSource && m_snapshotCondition.isEmpty() &&
           FilterSql().isEmpty() && m_keysVersion >= 0 && m_conn->Rollbacks() == m_keysRollbacks && DataVersion() == m_keysVersion;
}

qint64 TExtADODataSet::ExactRowCount() const
{
    // Also compares this connection's change count, which data_version does not reflect, so an
    // insert through this same connection makes the count unknown and gives -1.
    if (m_keysChanges < 0 || !KeysCurrent() || TotalChanges() != m_keysChanges)
        return -1;
    return qint64(m_keys.size());
}

// Returns the current keys minus those in removed, which must be in ascending order for both
// search methods used. It returns nullopt when the keys are not current or hold an insert
// placeholder. *present counts how many keys were removed.
std::optional<std::vector<qint64>> TExtADODataSet::KeysWithout(const std::vector<qint64>& removed, qint64* present) const
{
    if (present)
        *present = 0;
    if (!KeysCurrent())
        return std::nullopt;
    std::vector<qint64> keys;
    keys.reserve(m_keys.size());
    qint64 found = 0;
    // Keys in ascending order (an unsorted list) are walked beside the removed ones.
    auto next = removed.begin();
    for (const qint64 k : m_keys) {
        if (k == kPending)
            return std::nullopt;
        bool gone;
        // Sorted keys are merged with removed in one pass; unsorted keys are looked up one by one
        // with a binary search.
        if (m_keysSorted) {
            while (next != removed.end() && *next < k)
                ++next;
            gone = next != removed.end() && *next == k;
        } else {
            gone = std::binary_search(removed.begin(), removed.end(), k);
        }
        if (gone)
            ++found;
        else
            keys.push_back(k);
    }
    if (present)
        *present = found;
    return keys;
}

// Drops every key list, stamp, cached row and prepared statement, and also frees the memory of
// large vectors with shrink_to_fit. Nested detail datasets are closed as well.
void TExtADODataSet::InternalClose()
{
    m_knownKeys.reset();
    m_knownStamp = TReadStamp();
    m_knownIndex.reset();
    m_keepVersion = -1;
    m_keysVersion = -1;
    m_keysChanges = -1;
    m_keysRollbacks = -1;
    m_pageStmt.reset();
    m_versionStmt.reset();
    m_keys.clear();
    m_keys.shrink_to_fit();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_cache.clear();
    m_index.clear();
    m_index.shrink_to_fit();
    m_indexValid = false;
    m_pendingPos = -1;
    m_columns.clear();
    m_tableMode = false;
    m_joinWritable = false;
    m_joinKeyIndex = -1;
    m_joinTest = jtInactive;
    m_masterValues.clear();
    CloseNested();
}

void TExtADODataSet::Requery()
{
    // A closed dataset is opened in place of being requeried.
    if (!Active()) {
        Open();
        return;
    }
    CheckBrowseMode();
    const std::vector<Column> before = m_columns;
    try {
        // The statement is logged before the connection is checked.
        if (m_conn && m_conn->OnStatement)
            m_conn->OnStatement(m_commandText);
        if (!m_conn || !m_conn->Connected())
            throw EDatabaseError(QStringLiteral("Connection not assigned or not open"));
        ReadColumns(CleanStatement());
        DetectJoin();
        TakeSnapshot();
    } catch (...) {
        // The statement no longer runs (a dropped table, a lost column): the dataset closes.
        Close();
        throw;
    }
    const bool changed = ColumnsChanged(before);
    if (changed) {
        // The new fields exist before the old ones announce that they are freed, so a control
        // that rebinds on that notice finds the new ones.
        auto old = TakeFields();
        CreateFieldsFromColumns();
        CreateLookupFields();
        old.clear();
    } else {
        // Same fields; read-only flags may differ when the statement changed its kind.
        for (int i = 0; i < FieldCount(); ++i) {
            TField* f = Fields(i);
            if (f->DataIndex() < 0)
                continue;
            // Visibility and the required flag stay as they were; only read-only is computed
            // again.
            SetupField(f, f->Origin(), !m_columns[size_t(f->DataIndex())].updatable, f->Visible(), f->Required());
        }
    }
    AfterNewSnapshot(changed);
    PrefetchInitial();
}

void TExtADODataSet::InternalRefresh()
{
    // Every row is read anew from here on: the rows as they are now are the rows as read.
    m_cache.clear();
    // Moving the snapshot version to now makes every row fetched from here on count as original in
    // FetchPage, so an edit on it is not refused as a conflict.
    m_snapshotVersion = DataVersion();
}

void TExtADODataSet::InternalFilterChanged()
{
    // A changed filter gives a new snapshot with the same fields.
    TakeSnapshot();
    AfterNewSnapshot(false);
}

// ------------------------------------------------------------------ reading

qint64 TExtADODataSet::DataVersion() const
{
    if (!m_conn || !m_conn->Connected())
        return 0;
    // Prepared once, with logging off, and kept until InternalClose.
    if (!m_versionStmt) {
        SilentStatements silent(m_conn);
        m_versionStmt = std::make_unique<Statement>(*m_conn, QStringLiteral("PRAGMA data_version"));
    }
    Statement& st = *m_versionStmt;
    ResetGuard guard{st};
    st.Reset();
    return st.Step() ? sqlite3_column_int64(st.Handle(), 0) : 0;
}

qint64 TExtADODataSet::TotalChanges() const
{
    return m_conn && m_conn->Connected() ? m_conn->ChangeCount() : 0;
}

// Reads the page that contains position into the cache, skipping keys already cached and the
// placeholder. Pages are aligned to multiples of the page size: with 50, position 123 reads
// positions 100 to 149. Each row is stamped with data_version and the change count read after the
// rows.
void TExtADODataSet::FetchPage(int position) const
{
    const int n = int(m_keys.size());
    const int start = (position / m_pageSize) * m_pageSize;
    const int end = std::min(n, start + m_pageSize);
    std::vector<qint64> want;
    for (int p = start; p < end; ++p) {
        const qint64 k = m_keys[size_t(p)];
        if (k != kPending && !m_cache.contains(k))
            want.push_back(k);
    }
    if (want.empty())
        return;
    if (!m_pageStmt)
        throw EDatabaseError(QStringLiteral("The dataset has no row reader"));
    // When a page would overflow the cache, it is cleared whole: 4090 cached rows plus 10 wanted
    // goes over 4096, so all are dropped.
    if (m_cache.size() + int(want.size()) > kCacheMax)
        m_cache.clear();
    Statement& st = *m_pageStmt;
    std::vector<std::pair<qint64, QVariantList>> read;
    {
        ResetGuard guard{st};
        st.Reset();
        for (int i = 0; i < m_pageSize; ++i)
            st.Bind(i + 1, i < int(want.size()) ? QVariant(qlonglong(want[size_t(i)])) : QVariant());
        sqlite3_stmt* h = st.Handle();
        const int cols = int(m_columns.size());
        while (st.Step()) {
            QVariantList row;
            row.reserve(cols);
            for (int i = 0; i < cols; ++i)
                row.append(ColumnValue(h, i + 1));
            read.emplace_back(sqlite3_column_int64(h, 0), std::move(row));
        }
    }
    // Read after the rows: when no other connection has committed since the snapshot, they are
    // the rows as the snapshot had them.
    const qint64 version = DataVersion();
    const qint64 changes = TotalChanges();
    // A row counts as original only when data_version still equals the snapshot's, that is, no
    // other connection committed since.
    const bool original = version == m_snapshotVersion;
    QSet<qint64> got;
    for (auto& [k, row] : read) {
        m_cache.insert(k, CachedRow{std::move(row), original, version, changes});
        got.insert(k);
    }
    for (qint64 k : want)
        if (!got.contains(k))
            m_cache.insert(k, CachedRow{QVariantList(), true, version, changes}); // deleted since the snapshot
    ++m_pageReads;
}

TExtADODataSet::CachedRow* TExtADODataSet::RowAt(int position) const
{
    // Returns null for rows read whole, for positions out of range and for the placeholder.
    // Otherwise it fetches the page on a miss and returns a pointer into m_cache, which the next
    // insertion or clear of the cache can invalidate.
    if (!m_tableMode || position < 0 || position >= int(m_keys.size()))
        return nullptr;
    const qint64 key = m_keys[size_t(position)];
    if (key == kPending)
        return nullptr;
    auto it = m_cache.find(key);
    if (it == m_cache.end()) {
        FetchPage(position);
        it = m_cache.find(key);
        if (it == m_cache.end())
            throw EDatabaseError(QStringLiteral("Row %1 could not be read").arg(key));
    }
    return &it.value();
}

// Reads one row by key with the page statement: the key goes in slot 1 and all other slots are
// NULL. The cache is bypassed, and empty values mean the row is gone. The result is marked
// original and stamped with the current version and change count.
TExtADODataSet::CachedRow TExtADODataSet::ReadRowNow(qint64 key) const
{
    if (!m_pageStmt)
        throw EDatabaseError(QStringLiteral("The dataset has no row reader"));
    SilentStatements silent(m_conn);
    CachedRow row;
    {
        Statement& st = *m_pageStmt;
        ResetGuard guard{st};
        st.Reset();
        for (int i = 0; i < m_pageSize; ++i)
            st.Bind(i + 1, i == 0 ? QVariant(qlonglong(key)) : QVariant());
        if (st.Step())
            for (int i = 0; i < int(m_columns.size()); ++i)
                row.values.append(ColumnValue(st.Handle(), i + 1));
    }
    row.original = true;
    row.checkedVersion = DataVersion();
    row.checkedChanges = TotalChanges();
    return row;
}

QVariant TExtADODataSet::InternalGetValue(int position, int dataIndex) const
{
    if (position < 0 || position >= int(m_keys.size()))
        return QVariant();
    const qint64 key = m_keys[size_t(position)];
    if (key == kPending)
        return QVariant();
    // Whole-read keys are ordinals into m_rows; table-mode rows come through the cache and may
    // fetch a page.
    if (!m_tableMode)
        return m_rows[size_t(key)].value(dataIndex);
    return RowAt(position)->values.value(dataIndex);
}

QVariant TExtADODataSet::InternalReadValue(int position, int dataIndex) const
{
    // What a caller is given, it has read: the row's values from now on are its values as read.
    if (CachedRow* row = RowAt(position)) {
        // Marking the row original lets a later edit based on these values be posted without a
        // conflict.
        row->original = true;
        return row->values.value(dataIndex);
    }
    return InternalGetValue(position, dataIndex);
}

void TExtADODataSet::InternalEdit(int position)
{
    const CachedRow* row = RowAt(position);
    // Rows read whole and the placeholder count as original; InternalPost refuses an edit that
    // began on a row not original unless the update criteria are by key only.
    m_editOriginal = !row || row->original;
}

bool TExtADODataSet::CurrentRowExists()
{
    // Tells whether the current row still exists. The cached answer is used while data_version and
    // the change count are unchanged since the row was last checked; otherwise the table is asked
    // by key. Rows read whole exist at any position that is not the placeholder.
    if (!Active() || IsEmpty())
        return false;
    const int position = CurrentPosition();
    CachedRow* row = RowAt(position);
    if (!row)
        return position >= 0 && m_keys[size_t(position)] != kPending;
    if (row->values.isEmpty())
        return false;
    const qint64 version = DataVersion();
    const qint64 changes = TotalChanges();
    // Both stamps must match: data_version covers other connections and the change count covers
    // this one.
    if (version == row->checkedVersion && changes == row->checkedChanges)
        return true;
    // The database changed since: whether the row is still there is asked.
    SilentStatements silent(m_conn);
    const qint64 key = m_keys[size_t(position)];
    const bool exists =
        m_conn->Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1").arg(Q(m_table), QuotedKey()), {qlonglong(key)})
            .isValid();
    row = RowAt(position);
    if (!exists) {
        // A row found missing keeps empty values, so later checks report it gone without asking
        // again.
        row->values.clear();
        return false;
    }
    row->checkedVersion = version;
    row->checkedChanges = changes;
    return true;
}

// ------------------------------------------------------------------ positions and bookmarks

void TExtADODataSet::BuildIndex() const
{
    // Pairs of key and position, sorted by key, for snapshots whose keys are not in ascending
    // order; the placeholder is left out.
    m_index.clear();
    m_index.reserve(m_keys.size());
    for (int p = 0; p < int(m_keys.size()); ++p)
        if (m_keys[size_t(p)] != kPending)
            m_index.emplace_back(m_keys[size_t(p)], p);
    std::sort(m_index.begin(), m_index.end());
    m_indexValid = true;
}

void TExtADODataSet::IndexShift(int fromPosition, int delta) const
{
    // The index is built lazily from the current keys, so while it does not exist there is nothing
    // to shift.
    if (!m_indexValid)
        return;
    for (auto& e : m_index)
        if (e.second >= fromPosition)
            e.second += delta;
}

int TExtADODataSet::PositionOfKey(qint64 key) const
{
    if (key == kPending)
        return -1;
    if (m_keysSorted) {
        // Binary search in a key range. With a pending placeholder the keys are searched on each
        // side of it, because its value breaks the order.
        const auto search = [&](size_t from, size_t to) -> int {
            const auto b = m_keys.begin() + qptrdiff(from);
            const auto e = m_keys.begin() + qptrdiff(to);
            const auto it = std::lower_bound(b, e, key);
            return it != e && *it == key ? int(it - m_keys.begin()) : -1;
        };
        if (m_pendingPos < 0)
            return search(0, m_keys.size());
        const int a = search(0, size_t(m_pendingPos));
        return a >= 0 ? a : search(size_t(m_pendingPos) + 1, m_keys.size());
    }
    if (!m_indexValid)
        BuildIndex();
    // The pair (key, INT_MIN) sorts before every pair with the same key, so lower_bound lands on
    // the key's entry if it exists.
    const auto it = std::lower_bound(m_index.begin(), m_index.end(), std::make_pair(key, INT_MIN));
    return it != m_index.end() && it->first == key ? it->second : -1;
}

TBookmark TExtADODataSet::InternalBookmark(int position) const
{
    if (position < 0 || position >= int(m_keys.size()) || m_keys[size_t(position)] == kPending)
        return TBookmark();
    const qint64 k = m_keys[size_t(position)];
    // The bookmark is the key's 8 bytes in native byte order; the placeholder gets an empty
    // bookmark.
    TBookmark b(reinterpret_cast<const char*>(&k), sizeof k);
    if (!m_tableMode) // no key: the row's number in this snapshot, which a requery ends
        b.append(reinterpret_cast<const char*>(&m_generation), sizeof m_generation);
    return b;
}

void TExtADODataSet::InternalBookmarks(int first, int end, const std::function<void(QByteArrayView)>& take) const
{
    // The same bytes as InternalBookmark, made in one buffer instead of a byte array per record.
    char bytes[sizeof(qint64) + sizeof m_generation];
    // The generation is written once and only the key bytes change per record. Each view stays
    // valid only for the duration of the call to take.
    std::memcpy(bytes + sizeof(qint64), &m_generation, sizeof m_generation);
    const qsizetype size = m_tableMode ? qsizetype(sizeof(qint64)) : qsizetype(sizeof bytes);
    end = std::min(end, int(m_keys.size()));
    for (int p = std::max(first, 0); p < end; ++p) {
        const qint64 k = m_keys[size_t(p)];
        if (k == kPending)
            continue;
        std::memcpy(bytes, &k, sizeof k);
        take(QByteArrayView(bytes, size));
    }
}

int TExtADODataSet::InternalBookmarkPosition(const TBookmark& bookmark) const
{
    if (!m_tableMode) {
        quint32 gen;
        // A bookmark must have the size its mode makes. For rows read whole, it must also carry
        // the current generation, so a bookmark from before a requery finds no position.
        if (bookmark.size() != int(sizeof(qint64) + sizeof gen))
            return -1;
        std::memcpy(&gen, bookmark.constData() + sizeof(qint64), sizeof gen);
        if (gen != m_generation)
            return -1;
    } else if (bookmark.size() != int(sizeof(qint64))) {
        return -1;
    }
    qint64 k;
    std::memcpy(&k, bookmark.constData(), sizeof k);
    return PositionOfKey(k);
}

int TExtADODataSet::InternalCompareMissing(const TBookmark& a, const TBookmark& b) const
{
    // Two key-only bookmarks compare by key as numbers; any other pair goes to the base class.
    if (a.size() != 8 || b.size() != 8)
        return TDataSet::InternalCompareMissing(a, b);
    qint64 ka, kb;
    std::memcpy(&ka, a.constData(), 8);
    std::memcpy(&kb, b.constData(), 8);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// ------------------------------------------------------------------ writing

void TExtADODataSet::InternalInitRecord(QVector<QVariant>& buffer)
{
    // Fills a new record with each column's default by evaluating "SELECT <default>": DEFAULT
    // (1+1) gives 2. A default SQLite cannot evaluate on its own stays empty. Datasets that are
    // not keyed are left untouched.
    if (!Keyed())
        return;
    SilentStatements silent(m_conn);
    for (int i = 0; i < int(m_columns.size()) && i < buffer.size(); ++i) {
        const Column& c = m_columns[size_t(i)];
        if (c.defaultExpr.isEmpty())
            continue;
        try {
            buffer[i] = m_conn->Scalar(QStringLiteral("SELECT %1").arg(c.defaultExpr));
        } catch (const EDatabaseError&) {
            // a default SQLite cannot evaluate on its own is left to the insert
        }
    }
}

void TExtADODataSet::InternalInsertPlaceholder(int position)
{
    // Only one pending position is tracked; index entries at or after it move up by one.
    m_keys.insert(m_keys.begin() + position, kPending);
    m_pendingPos = position;
    IndexShift(position, 1);
}

void TExtADODataSet::InternalRemovePlaceholder(int position)
{
    // Only the placeholder is removed; any other position is left as it is.
    if (position < 0 || position >= int(m_keys.size()) || m_keys[size_t(position)] != kPending)
        return;
    m_keys.erase(m_keys.begin() + position);
    m_pendingPos = -1;
    IndexShift(position + 1, -1);
}

// Writes the changed, updatable columns. An insert runs INSERT, takes the key from the last
// inserted rowid, caches or stores the row, and replaces the placeholder. An update runs UPDATE by
// key, plus the criteria columns compared with the values read; when no row matches, it throws a
// conflict or deletion error. Each write and the read-back of the row share one PostTransaction.
void TExtADODataSet::InternalPost(int position, bool inserting, const QVector<QVariant>& buffer,
                                  const QList<int>& changed)
{
    if (!Keyed())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    QStringList names;
    QVariantList values;
    QList<int> written;
    for (int idx : changed) {
        if (!WritableColumn(idx))
            continue;
        const QString col = Q(m_columns[size_t(idx)].origin);
        // A column that appears twice among the changes is written once, with its first value.
        if (names.contains(col))
            continue;
        names << col;
        values << buffer.value(idx);
        written << idx;
    }
    // The values the row holds after a post when it is not read anew: what was read, with the
    // written columns replaced.
    const auto postedRow = [&](QVariantList row) {
        // Pads the row to the column count before overwriting the written columns.
        row.reserve(int(m_columns.size()));
        while (row.size() < int(m_columns.size()))
            row.append(QVariant());
        for (int idx : written)
            row[idx] = buffer.value(idx);
        return row;
    };
    // Checked before anything is written: an update with criteria other than the key alone must
    // start from values read before any other connection changed the database. Otherwise the row
    // is read again and cached, and the matching error is thrown.
    if (!inserting && m_tableMode && !m_editOriginal && m_updateCriteria != adCriteriaKey && !names.isEmpty()) {
        // The edit began on values fetched after another connection changed the database: the
        // row may no longer hold what this dataset last read. Its values now are read instead.
        const qint64 key = KeyAt(position);
        CachedRow now = ReadRowNow(key);
        const bool gone = now.values.isEmpty();
        m_cache.insert(key, std::move(now));
        if (gone)
            throw ERowDeleted(QString::fromUtf8(kRowDeletedText));
        throw EUpdateConflict(QString::fromUtf8(kUpdateConflictText));
    }
    // The write and the reading of the row after it form one transaction: no other
    // connection's change can fall between them and pass for what this dataset wrote.
    PostTransaction trans(m_conn);
    if (inserting) {
        QString sql;
        if (names.isEmpty()) {
            // With no column to write, the table's defaults fill the row.
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(TableRef());
        } else {
            QStringList marks;
            for (int i = 1; i <= names.size(); ++i)
                marks << QStringLiteral("?%1").arg(i);
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(TableRef(), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        }
        m_conn->Execute(sql, values);
        const qint64 rowid = m_conn->LastInsertId();
        qint64 key = rowid;
        // A key that is neither rowid nor the key column's own name is read back by the new rowid.
        if (m_keyName.compare(QLatin1String("rowid"), Qt::CaseInsensitive) != 0 &&
            m_keyName.compare(m_keyColumnName, Qt::CaseInsensitive) != 0) {
            SilentStatements silent(m_conn);
            key = m_conn->Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1").arg(QuotedKey(), TableRef()),
                                 {rowid}).toLongLong();
        }
        qint64 entry = key;
        std::optional<CachedRow> row;
        if (m_joinWritable) {
            // A joined row: kept whole, under a new ordinal (read by the statement over the
            // join, after the commit).
            trans.Commit();
            QVariantList joined = postedRow(QVariantList());
            joined[m_joinKeyIndex] = qlonglong(key);
            entry = qint64(m_rows.size());
            m_rows.push_back(joined);
            if (m_updateResync & ResyncInserts)
                ReadRowInto(entry);
        } else {
            if (m_updateResync & ResyncInserts) {
                row = ReadRowNow(key);
            } else {
                QVariantList posted = postedRow(QVariantList());
                for (int i = 0; i < int(m_columns.size()); ++i)
                    if (m_columns[size_t(i)].autoInc)
                        posted[i] = qlonglong(key);
                row = CachedRow{posted, true, DataVersion(), TotalChanges()};
            }
            // Committed only after the row was read inside the transaction, so the cached row is
            // what this insert produced.
            trans.Commit();
            m_cache.insert(key, std::move(*row));
        }
        m_keys[size_t(position)] = entry;
        m_pendingPos = -1;
        if (m_keysSorted) {
            const bool afterPrev = position == 0 || m_keys[size_t(position) - 1] < entry;
            const bool beforeNext = position + 1 >= int(m_keys.size()) || entry < m_keys[size_t(position) + 1];
            // The key order survives only when the new key fits between its neighbours: keys 3, 5,
            // new 9, then 7 makes the snapshot unsorted.
            if (!afterPrev || !beforeNext)
                m_keysSorted = false;
        }
        if (m_indexValid) {
            const auto e = std::make_pair(entry, position);
            // Later positions were already shifted when the placeholder went in, so only the new
            // entry is added, at its place in the sort.
            m_index.insert(std::lower_bound(m_index.begin(), m_index.end(), e), e);
        }
        return;
    }
    const qint64 entry = m_keys[size_t(position)];
    const qint64 key = KeyAt(position);
    // With nothing to write, no statement runs and the transaction is rolled back by its
    // destructor.
    if (names.isEmpty())
        return;
    QStringList sets;
    for (int i = 0; i < names.size(); ++i)
        sets << QStringLiteral("%1 = ?%2").arg(names[i]).arg(i + 1);
    values << qlonglong(key);
    QString where = QStringLiteral("%1 = ?%2").arg(QuotedKey()).arg(values.size());
    // The row must still hold what was read: IS matches NULLs too, and BINARY sees a change of
    // case in a NOCASE column.
    const QVector<QVariant>& old = OldBuffer();
    for (int idx : CriteriaColumns(changed)) {
        values << old.value(idx);
        where += QStringLiteral(" AND %1 IS ?%2 COLLATE BINARY").arg(Q(m_columns[size_t(idx)].origin)).arg(values.size());
    }
    const int n = m_conn->Execute(
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(TableRef(), sets.join(QStringLiteral(", ")), where), values);
    // No row matched, so the key tells the two cases apart. If the row still exists it was changed
    // elsewhere and is read again before the conflict is thrown; the transaction is rolled back
    // either way.
    if (n == 0) {
        SilentStatements silent(m_conn);
        const bool exists =
            m_conn->Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1").arg(TableRef(), QuotedKey()), {qlonglong(key)})
                .isValid();
        if (exists) {
            if (m_joinWritable)
                ReadRowInto(entry);
            else
                m_cache.insert(key, ReadRowNow(key));
            throw EUpdateConflict(QString::fromUtf8(kUpdateConflictText));
        }
        throw ERowDeleted(QString::fromUtf8(kRowDeletedText));
    }
    if (m_joinWritable) {
        trans.Commit();
        if (m_updateResync & ResyncUpdates)
            ReadRowInto(entry);
        else
            m_rows[size_t(entry)] = postedRow(m_rows[size_t(entry)]);
        return;
    }
    CachedRow row;
    if (m_updateResync & ResyncUpdates) {
        row = ReadRowNow(key);
    } else {
        // The row as this dataset knows it: what was read when the edit began, as written.
        row = CachedRow{postedRow(old), true, DataVersion(), TotalChanges()};
    }
    trans.Commit();
    m_cache.insert(key, std::move(row));
}

// Chooses the columns whose read values an UPDATE must still find. With TimeStamp criteria these
// are TIMESTAMP or ROWVERSION columns, and all columns when there are none. With AllCols every
// column is chosen, with UpdCols the changed updatable ones, and with any other criteria none.
// Columns without an origin, autoincrement columns and the rowid are never chosen.
QList<int> TExtADODataSet::CriteriaColumns(const QList<int>& changed) const
{
    QList<int> result;
    const auto compared = [this](int idx) {
        if (idx < 0 || idx >= int(m_columns.size()))
            return false;
        const Column& c = m_columns[size_t(idx)];
        // Table columns only; the key is compared anyway.
        return !c.origin.isEmpty() && !c.autoInc && !IsRowidName(c.origin);
    };
    TUpdateCriteria criteria = m_updateCriteria;
    if (criteria == adCriteriaTimeStamp) {
        for (int i = 0; i < int(m_columns.size()); ++i) {
            const QString t = m_columns[size_t(i)].declType.toUpper();
            if (compared(i) && (t.contains(QLatin1String("TIMESTAMP")) || t.contains(QLatin1String("ROWVERSION"))))
                result << i;
        }
        if (!result.isEmpty())
            return result;
        criteria = adCriteriaAllCols;
    }
    if (criteria == adCriteriaAllCols) {
        for (int i = 0; i < int(m_columns.size()); ++i)
            if (compared(i))
                result << i;
    } else if (criteria == adCriteriaUpdCols) {
        for (int idx : changed)
            if (compared(idx) && m_columns[size_t(idx)].updatable && !result.contains(idx))
                result << idx;
    }
    return result;
}

void TExtADODataSet::InternalDelete(int position)
{
    if (!Keyed())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    // The cache and the index hold the entry. For a writable join this is an ordinal, while the
    // DELETE uses the real key from KeyAt.
    const qint64 key = m_keys[size_t(position)];
    m_conn->Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(TableRef(), QuotedKey()), {qlonglong(KeyAt(position))});
    m_keys.erase(m_keys.begin() + position);
    // A placeholder after the deleted row moves one position down with it.
    if (m_pendingPos > position)
        --m_pendingPos;
    m_cache.remove(key);
    if (m_indexValid) {
        const auto it = std::lower_bound(m_index.begin(), m_index.end(), std::make_pair(key, INT_MIN));
        if (it != m_index.end() && it->first == key)
            m_index.erase(it);
        // Entries after the deleted position move down by one.
        IndexShift(position + 1, -1);
    }
}

// ------------------------------------------------------------------ locate

int TExtADODataSet::InternalLocate(const TField* field, const QVariant& value, TLocateOptions options)
{
    // Whole-read rows are scanned in order with ValuesMatch. In table mode a search on the key
    // column maps the value straight to a position; any other column is searched by SQL in the
    // base table, and the lowest position among keys in the snapshot wins.
    const int n = int(m_keys.size());
    if (!m_tableMode) {
        for (int p = 0; p < n; ++p)
            if (m_keys[size_t(p)] != kPending &&
                ValuesMatch(m_rows[size_t(m_keys[size_t(p)])].value(field->DataIndex()), value, options))
                return p;
        return -1;
    }
    const QString origin = field->Origin();
    if (origin.isEmpty())
        return -1;
    const bool isKey = (!m_keyColumnName.isEmpty() && origin.compare(m_keyColumnName, Qt::CaseInsensitive) == 0) ||
                       (IsRowidName(origin) && m_keyName.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0);
    if (isKey && !(options & loPartialKey)) {
        if (!value.isValid() || value.isNull())
            return -1;
        bool ok = false;
        // The key is parsed from text, so "12" and 12 both find key 12; a value that does not
        // parse finds nothing.
        const qint64 k = value.toString().trimmed().toLongLong(&ok);
        return ok ? PositionOfKey(k) : -1;
    }
    QString cond;
    QVariantList params;
    const QString col = Q(origin);
    const QString collate = (options & loCaseInsensitive) ? QStringLiteral(" COLLATE NOCASE") : QString();
    if (!value.isValid() || value.isNull()) {
        cond = col + QStringLiteral(" IS NULL");
    } else if (options & loPartialKey) {
        // A partial key compares the column's first length(value) characters: 'Ab' matches 'Abc',
        // and ignoring case when NOCASE is added.
        cond = QStringLiteral("substr(%1, 1, length(?1)) = ?1%2").arg(col, collate);
        params << value.toString();
    } else {
        cond = QStringLiteral("%1 = ?1%2").arg(col, collate);
        params << value;
    }
    int best = -1;
    SilentStatements silent(m_conn);
    // With the snapshot in key order the first match in key order that is in the snapshot is the
    // first in display order too.
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(QuotedKey(), Q(m_table), cond);
    if (m_keysSorted)
        sql += QStringLiteral(" ORDER BY %1").arg(QuotedKey());
    Statement st(*m_conn, sql);
    ResetGuard guard{st};
    st.Bind(params);
    sqlite3_stmt* h = st.Handle();
    while (st.Step()) {
        const int p = PositionOfKey(sqlite3_column_int64(h, 0));
        if (p >= 0 && (best < 0 || p < best))
            best = p;
        // With sorted keys and no placeholder, the first match in key order that is in the
        // snapshot has the lowest position, so the scan stops there; otherwise every match is
        // checked.
        if (best >= 0 && m_keysSorted && m_pendingPos < 0)
            break;
    }
    return best;
}


// ------------------------------------------------------------------ keys, joins, properties

qint64 TExtADODataSet::KeyAt(int position) const
{
    // In table mode the entry is the key; for a writable join it is an ordinal into m_rows, and
    // the key is read from the join key column.
    const qint64 entry = m_keys[size_t(position)];
    if (m_tableMode || entry == kPending)
        return entry;
    return m_rows[size_t(entry)].value(m_joinKeyIndex).toLongLong();
}

QString TExtADODataSet::SchemaPrefix() const
{
    // Unique_Schema, then Unique_Catalog, and "main" when both are empty.
    const QString schema = m_uniqueSchema.isEmpty() ? m_uniqueCatalog : m_uniqueSchema;
    return schema.isEmpty() ? QStringLiteral("main") : schema;
}

QString TExtADODataSet::TableRef() const
{
    // Only a writable join names a schema other than main before the table.
    if (m_joinWritable && SchemaPrefix() != QLatin1String("main"))
        return Q(SchemaPrefix()) + QLatin1Char('.') + Q(m_table);
    return Q(m_table);
}

bool TExtADODataSet::WritableColumn(int idx) const
{
    return idx >= 0 && idx < int(m_columns.size()) && m_columns[size_t(idx)].updatable;
}

void TExtADODataSet::SetUnique_Table(const QString& value)
{
    if (value == m_uniqueTable)
        return;
    CheckInactive();
    m_uniqueTable = value;
}

void TExtADODataSet::SetEnableBCD(bool value)
{
    if (value == m_enableBCD)
        return;
    CheckInactive();
    m_enableBCD = value;
}

void TExtADODataSet::DetectJoin()
{
    // The statement counts as joined when any column's table differs from the first column's,
    // ignoring case; an expression column has no table and counts as different.
    m_joinTest = jtNotJoined;
    for (const Column& c : m_columns)
        if (c.table.compare(m_columns.front().table, Qt::CaseInsensitive) != 0)
            m_joinTest = jtJoined;
}

void TExtADODataSet::DetectJoinKey()
{
    // A statement over several tables writes to Unique_Table, whose rows it must identify by that
    // table's integer primary key among its result columns.
    m_joinWritable = false;
    m_joinKeyIndex = -1;
    if (m_uniqueTable.isEmpty() || m_joinsResolution != jrAuto)
        return;
    SilentStatements silent(m_conn);
    struct Info { bool notNull; QString dflt; };
    QHash<QString, Info> info;
    QString pkName;
    int pkCount = 0;
    QString pkType;
    for (const QVariantList& r : m_conn->Select(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                                               "FROM pragma_table_info(?1, ?2)"),
                                                {m_uniqueTable, SchemaPrefix()})) {
        info.insert(r.value(0).toString().toLower(),
                    {r.value(2).toLongLong() != 0, r.value(3).isNull() ? QString() : r.value(3).toString()});
        if (r.value(4).toLongLong() > 0) {
            ++pkCount;
            pkName = r.value(0).toString();
            pkType = r.value(1).toString();
        }
    }
    if (pkCount != 1 || pkType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0)
        return;
    int keyIndex = -1;
    for (int i = 0; i < int(m_columns.size()); ++i) {
        const Column& c = m_columns[size_t(i)];
        if (c.table.compare(m_uniqueTable, Qt::CaseInsensitive) == 0 && c.origin.compare(pkName, Qt::CaseInsensitive) == 0) {
            keyIndex = i;
            break;
        }
    }
    if (keyIndex < 0)
        return;
    for (int i = 0; i < int(m_columns.size()); ++i) {
        Column& c = m_columns[size_t(i)];
        if (c.table.compare(m_uniqueTable, Qt::CaseInsensitive) != 0 || !info.contains(c.origin.toLower()))
            continue;
        // The key column, and any other result column of that table with the key's name, is marked
        // autoincrement and never written.
        if (i == keyIndex || c.origin.compare(pkName, Qt::CaseInsensitive) == 0) {
            c.autoInc = true;
            continue;
        }
        c.updatable = true;
        c.notNull = info.value(c.origin.toLower()).notNull;
        c.defaultExpr = info.value(c.origin.toLower()).dflt;
    }
    m_table = m_uniqueTable;
    m_keyName = pkName;
    m_keyColumnName = pkName;
    m_joinKeyIndex = keyIndex;
    m_joinWritable = true;
}

void TExtADODataSet::DoBeforeDelete()
{
    if (m_deleteGuardian && m_joinTest == jtJoined && m_uniqueTable.isEmpty())
        throw EAbort(); // which table's row would go is not known: nothing is deleted
}

void TExtADODataSet::PrefetchInitial()
{
    // Fetches the first m_initialFetchSize rows page by page: with 120 and pages of 50, pages
    // start at 0, 50 and 100.
    if (!m_tableMode || m_initialFetchSize <= 0)
        return;
    const int n = std::min(int(m_keys.size()), m_initialFetchSize);
    for (int p = 0; p < n; p += m_pageSize)
        FetchPage(p);
}

QList<TIndexDef> TExtADODataSet::IndexDefs() const
{
    QList<TIndexDef> out;
    // Indexes of the written table, or of Unique_Table when the dataset is not keyed, listed with
    // the highest seq first. Their column names are joined with ';', and Primary means the index
    // comes from the primary key.
    const QString table = Keyed() ? m_table : m_uniqueTable;
    if (table.isEmpty() || !m_conn || !m_conn->Connected())
        return out;
    SilentStatements silent(m_conn);
    const QString schema = SchemaPrefix();
    for (const QVariantList& r : m_conn->Select(QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) "
                                                               "ORDER BY seq DESC"),
                                                {table, schema})) {
        TIndexDef d;
        d.Name = r.value(0).toString();
        d.Unique = r.value(1).toLongLong() != 0;
        d.Primary = r.value(2).toString() == QLatin1String("pk");
        QStringList cols;
        for (const QVariantList& c : m_conn->Select(QStringLiteral("SELECT name FROM pragma_index_info(?1, ?2) ORDER BY seqno"),
                                                    {d.Name, schema}))
            cols << c.value(0).toString();
        d.Fields = cols.join(QLatin1Char(';'));
        out << d;
    }
    return out;
}

// ------------------------------------------------------------------ version

QString TADOVersion::WithConnection(const std::function<QString()>& read) const
{
    // Without a connected connection, every version query gives a fixed text instead of running
    // read.
    Connection* c = m_owner ? m_owner->GetConnection() : nullptr;
    if (!c || !c->Connected())
        return QStringLiteral("No Connection Object");
    return read();
}

QString TADOVersion::ExtADSVersion() const { return QString::fromLatin1(TExtADODataSet::ExtADSVersion); }
QString TADOVersion::ADOVersion() const
{
    return WithConnection([] { return QString::fromLatin1(sqlite3_libversion()); });
}
QString TADOVersion::OLEDBVersion() const { return WithConnection([] { return QStringLiteral("Not used"); }); }
QString TADOVersion::ProviderName() const { return WithConnection([] { return QStringLiteral("SQLite"); }); }
// Reports the SQLite library version, the same as ADOVersion.
QString TADOVersion::ProviderVersion() const { return ADOVersion(); }
QString TADOVersion::DBMSName() const { return WithConnection([] { return QStringLiteral("SQLite"); }); }
QString TADOVersion::DBMSVersion() const
{
    return WithConnection([this] {
        Connection* c = m_owner->GetConnection();
        // The log hook is moved out around the query and put back on both the normal and the
        // exception path.
        auto log = std::move(c->OnStatement);
        c->OnStatement = nullptr;
        QString v;
        try {
            v = c->Scalar(QStringLiteral("SELECT sqlite_version()")).toString();
        } catch (...) {
            c->OnStatement = std::move(log);
            throw;
        }
        c->OnStatement = std::move(log);
        return v;
    });
}
QString TADOVersion::ODBCVersion() const { return WithConnection([] { return QStringLiteral("Not used"); }); }
QString TADOVersion::ODBCDriverName() const { return WithConnection([] { return QStringLiteral("Not used"); }); }
QString TADOVersion::ODBCDriverVersion() const { return WithConnection([] { return QStringLiteral("Not used"); }); }

// ------------------------------------------------------------------ locate, find

int TExtADODataSet::InternalLocateFields(const QList<const TField*>& fields, const QVariantList& values,
                                         TLocateOptions options)
{
    // One field with one value goes through InternalLocate. A count mismatch, no fields, or a
    // field without a data index finds nothing. A field without an origin makes the search run in
    // memory, reading table-mode rows through the cache.
    if (fields.size() == 1 && values.size() == 1)
        return InternalLocate(fields[0], values[0], options);
    if (fields.isEmpty() || fields.size() != values.size())
        return -1;
    bool bySql = m_tableMode;
    for (const TField* f : fields) {
        if (f->DataIndex() < 0)
            return -1;
        if (f->Origin().isEmpty())
            bySql = false;
    }
    const int n = int(m_keys.size());
    if (!bySql) {
        for (int p = 0; p < n; ++p) {
            if (m_keys[size_t(p)] == kPending)
                continue;
            bool all = true;
            for (int i = 0; i < fields.size() && all; ++i)
                all = ValuesMatch(InternalGetValue(p, fields[i]->DataIndex()), values[i], options);
            if (all)
                return p;
        }
        return -1;
    }
    QStringList conds;
    QVariantList params;
    const QString collate = (options & loCaseInsensitive) ? QStringLiteral(" COLLATE NOCASE") : QString();
    for (int i = 0; i < fields.size(); ++i) {
        const QString col = Q(fields[i]->Origin());
        const QVariant& v = values[i];
        if (!v.isValid() || v.isNull()) {
            conds << col + QStringLiteral(" IS NULL");
            continue;
        }
        // Each non-null value takes the next parameter number and a null takes none: (a null, b
        // 'x') gives "a IS NULL AND b = ?1".
        params << (options & loPartialKey ? QVariant(v.toString()) : v);
        if (options & loPartialKey)
            conds << QStringLiteral("substr(%1, 1, length(?%2)) = ?%2%3").arg(col).arg(params.size()).arg(collate);
        else
            conds << QStringLiteral("%1 = ?%2%3").arg(col).arg(params.size()).arg(collate);
    }
    SilentStatements silent(m_conn);
    Statement st(*m_conn, QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                              .arg(QuotedKey(), Q(m_table), conds.join(QStringLiteral(" AND "))));
    ResetGuard guard{st};
    st.Bind(params);
    int best = -1;
    // Without ordering, every match is checked and the lowest position in the snapshot wins.
    while (st.Step()) {
        const int p = PositionOfKey(sqlite3_column_int64(st.Handle(), 0));
        if (p >= 0 && (best < 0 || p < best))
            best = p;
    }
    return best;
}

std::vector<QVariantList> TExtADODataSet::ReadWhole() const
{
    // Runs the statement again under the same condition the snapshot used, filter and master
    // together, with the same parameters.
    QString whole = CleanStatement();
    if (!m_snapshotCondition.isEmpty())
        whole = QStringLiteral("SELECT * FROM (%1) WHERE (%2)").arg(whole, m_snapshotCondition);
    SilentStatements silent(m_conn);
    Statement st(*m_conn, whole);
    ResetGuard guard{st};
    BindParams(st);
    std::vector<QVariantList> rows;
    const int n = st.ColumnCount();
    while (st.Step()) {
        QVariantList row;
        for (int i = 0; i < n; ++i)
            row.append(ColumnValue(st.Handle(), i));
        rows.push_back(std::move(row));
    }
    return rows;
}

QList<int> TExtADODataSet::MatchingPositions(const QString& condition) const
{
    // Finds the positions whose rows meet condition. In table mode the injected key is selected
    // from the statement filtered by condition. Rows read whole are numbered from 0 by
    // row_number() - 1 to match their ordinal keys. Keys that map to no position are left out.
    QList<int> out;
    const QString sql = CleanStatement();
    QString query;
    if (m_tableMode) {
        const std::vector<Tok> toks = Tokenize(sql);
        const QString injected = sql.left(toks[0].end) + QStringLiteral(" %1 AS %2,").arg(QuotedKey(), Q(kKeyAlias)) +
                                 sql.mid(toks[0].end);
        query = QStringLiteral("SELECT %1 FROM (%2) WHERE (%3)").arg(Q(kKeyAlias), injected, condition);
    } else {
        // Rows read whole are named by their place in the statement's result.
        QString whole = sql;
        if (!m_snapshotCondition.isEmpty())
            whole = QStringLiteral("SELECT * FROM (%1) WHERE (%2)").arg(whole, m_snapshotCondition);
        query = QStringLiteral("SELECT qly__n FROM (SELECT row_number() OVER () - 1 AS qly__n, * FROM (%1)) WHERE (%2)")
                    .arg(whole, condition);
    }
    SilentStatements silent(m_conn);
    Statement st(*m_conn, query);
    ResetGuard guard{st};
    BindParams(st);
    while (st.Step()) {
        const int p = PositionOfKey(sqlite3_column_int64(st.Handle(), 0));
        if (p >= 0)
            out << p;
    }
    return out;
}

bool TExtADODataSet::FindRecord(bool restart, bool goForward)
{
    CheckBrowseMode();
    if (IsEmpty())
        return SetFound(false);
    // The current filter text is the search condition; a blank one makes every position a hit.
    const QString condition = FilterToSql(Filter());
    QList<int> hits;
    if (condition.trimmed().isEmpty()) {
        for (int p = 0; p < InternalRecordCount(); ++p)
            hits << p;
    } else {
        hits = MatchingPositions(condition);
    }
    const int current = CurrentPosition();
    int target = -1;
    for (int p : hits) {
        // With restart every hit counts; otherwise only hits after the current position when
        // moving forward, or before it when moving back.
        if (!restart && !(goForward ? p > current : p < current))
            continue;
        // The nearest one wins: hits 2, 5 and 9 with current 5 give 9 forward and 2 backward.
        if (target < 0 || (goForward ? p < target : p > target))
            target = p;
    }
    if (target < 0)
        return SetFound(false);
    GotoPosition(target);
    return SetFound(true);
}

// ------------------------------------------------------------------ refresh and resync

void TExtADODataSet::ReadRowInto(qint64 entry)
{
    // Reads one row again. In table mode without ResyncCommand this goes through ReadRowNow.
    // Otherwise it runs the resync command with the key as ?1, or the statement filtered on the
    // join key column, and copies the values onto the row by column name. A missing row is marked
    // gone in table mode and left as it was for rows read whole.
    if (entry == kPending)
        return;
    SilentStatements silent(m_conn);
    const QString command = m_resyncCommand.join(QLatin1Char('\n')).trimmed();
    const qint64 key = m_tableMode ? entry : m_rows[size_t(entry)].value(m_joinKeyIndex).toLongLong();
    if (command.isEmpty() && m_tableMode) {
        m_cache.insert(key, ReadRowNow(key));
        return;
    }
    QString sql = command;
    if (sql.isEmpty())
        sql = QStringLiteral("SELECT * FROM (%1) WHERE %2 = ?1")
                  .arg(CleanStatement(), Q(m_columns[size_t(m_joinKeyIndex)].name));
    Statement st(*m_conn, sql);
    ResetGuard guard{st};
    // A resync command without parameters runs unbound.
    if (st.ParameterCount() >= 1)
        st.Bind(1, qlonglong(key));
    if (command.isEmpty())
        BindParams(st);
    QVariantList row;
    if (m_tableMode)
        row = m_cache.value(key).values;
    else
        row = m_rows[size_t(entry)];
    // Padded so that columns the command leaves out keep their old values, or null.
    while (row.size() < int(m_columns.size()))
        row.append(QVariant());
    if (!st.Step()) {
        if (m_tableMode)
            m_cache.insert(key, CachedRow{QVariantList(), true, DataVersion(), TotalChanges()}); // the row is gone
        return;
    }
    // By column name: a resync command may name its columns in any order and leave some out.
    for (int i = 0; i < st.ColumnCount(); ++i) {
        const QString name = st.ColumnName(i);
        for (int c = 0; c < int(m_columns.size()); ++c)
            if (m_columns[size_t(c)].name.compare(name, Qt::CaseInsensitive) == 0) {
                row[c] = ColumnValue(st.Handle(), i);
                break;
            }
    }
    if (m_tableMode)
        m_cache.insert(key, CachedRow{row, true, DataVersion(), TotalChanges()});
    else
        m_rows[size_t(entry)] = row;
}

void TExtADODataSet::ResyncRows(bool current)
{
    // With current set, only the current row is read again when keyed. Otherwise a table-mode
    // dataset drops its cache, or reads each cached row again when a resync command is set, and a
    // writable join reads each of its rows.
    if (current) {
        const int pos = CurrentPosition();
        if (pos < 0)
            return;
        if (Keyed()) {
            ReadRowInto(m_keys[size_t(pos)]);
            return;
        }
    } else if (m_tableMode) {
        const QString command = m_resyncCommand.join(QLatin1Char('\n')).trimmed();
        if (command.isEmpty()) {
            // Clearing the cache makes every row be fetched again on its next read.
            InternalRefresh();
        } else {
            const QList<qint64> keys = m_cache.keys();
            for (qint64 k : keys)
                ReadRowInto(k);
        }
        return;
    } else if (m_joinWritable) {
        for (qint64 entry : m_keys)
            ReadRowInto(entry);
        return;
    }
    // Rows read whole without a key: the statement again; the same number of rows keeps every
    // record on its place, otherwise a new snapshot stays on the same record number.
    std::vector<QVariantList> rows = ReadWhole();
    // The same number of rows keeps each record in its place, so rows are replaced by ordinal; a
    // different number gives a new snapshot at the same record number.
    if (rows.size() == m_rows.size()) {
        if (current) {
            const size_t ord = size_t(m_keys[size_t(CurrentPosition())]);
            m_rows[ord] = rows[ord];
        } else {
            m_rows = std::move(rows);
        }
        return;
    }
    const int recNo = RecNo();
    TakeSnapshot();
    AfterNewSnapshot(false);
    if (recNo > 0)
        SetRecNo(recNo);
}

void TExtADODataSet::Refresh()
{
    CheckBrowseMode();
    // The requery is followed by a return of the bookmark when it is still valid; for rows read
    // whole it never is, since the generation changed.
    switch (m_refreshType) {
    case rtRequery: {
        const TBookmark bookmark = GetBookmark();
        Requery();
        if (!bookmark.isEmpty() && BookmarkValid(bookmark))
            GotoBookmark(bookmark);
        return;
    }
    case rtResyncCurrent:
        ResyncRows(true);
        break;
    case rtResyncGroup:
    case rtResyncAll:
        ResyncRows(false);
        break;
    case rtResyncChapters:
        ResyncRows(false);
        // Chapters also requery each open nested detail dataset.
        for (Nested& n : m_nested)
            if (n.dataSet && n.dataSet->Active())
                n.dataSet->Requery();
        break;
    }
    // Done only when the dataset is still open, since a failing requery closes it.
    if (Active())
        Resync(0);
}

// ------------------------------------------------------------------ master/detail, nested datasets

class TExtADODataSet::MasterLink : public TDataLink {
public:
    // Every master notice leads to an unforced MasterChanged, which itself decides whether other
    // rows are needed.
    explicit MasterLink(TExtADODataSet* owner) : m_owner(owner) {}
    void ActiveChanged() override { m_owner->MasterChanged(); }
    void DataSetChanged() override { m_owner->MasterChanged(); }
    void DataSetScrolled(int) override { m_owner->MasterChanged(); }
    void LayoutChanged() override { m_owner->MasterChanged(); }
    void RecordChanged(TField* field) override
    {
        // Only a change of the whole record, with no single field named, counts as new master
        // values.
        if (!field)
            m_owner->MasterChanged();
    }

private:
    TExtADODataSet* m_owner;
};

void TExtADODataSet::SetMasterSource(TDataSource* source)
{
    if (source == m_masterSource)
        return;
    // A dataset cannot be its own master.
    if (source && source->DataSet() == this)
        throw EDatabaseError(QStringLiteral("Circular datalinks are not allowed"));
    if (!m_masterLink)
        m_masterLink = std::make_unique<MasterLink>(this);
    m_masterSource = source;
    m_masterLink->SetDataSource(source);
    // Forced, so the rows are chosen again even when the master's values look unchanged.
    MasterChanged(true);
}

void TExtADODataSet::SetMasterFields(const QString& fields)
{
    if (fields == m_masterFields)
        return;
    m_masterFields = fields;
    MasterChanged(true);
}

void TExtADODataSet::SetIndexFieldNames(const QString& fields)
{
    if (fields == m_indexFieldNames)
        return;
    m_indexFieldNames = fields;
    MasterChanged(true);
}

// With MasterFields and IndexFieldNames, builds a condition that compares each detail field to a
// parameter holding the master value: MasterFields "ID" with IndexFieldNames "OrderId" gives
// "OrderId" = :qly__m1. Otherwise each master field's value becomes a parameter under its
// lower-case name. The values are kept for change detection.
QString TExtADODataSet::PrepareMaster()
{
    m_masterParams.clear();
    m_masterValues.clear();
    TDataSet* master = m_masterSource ? m_masterSource->DataSet() : nullptr;
    if (!master || !master->Active())
        return QString();
    if (!m_masterFields.isEmpty() && !m_indexFieldNames.isEmpty()) {
        const QList<TField*> fields = master->GetFieldList(m_masterFields);
        const QStringList details = m_indexFieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (details.size() != fields.size())
            throw EDatabaseError(QStringLiteral("MasterFields and IndexFieldNames name different numbers of fields"));
        QStringList conds;
        for (int i = 0; i < fields.size(); ++i) {
            const QVariant v = fields[i]->Value();
            // The name is already lower case, the form BindParams looks up after LowerParamName
            // drops the ':'.
            const QString param = QStringLiteral("qly__m%1").arg(i + 1);
            m_masterValues << v;
            m_masterParams.insert(param, v);
            conds << QStringLiteral("%1 = :%2").arg(Q(details[i].trimmed()), param);
        }
        return conds.join(QStringLiteral(" AND "));
    }
    // Parameters of the statement named like fields of the master take their values.
    for (int i = 0; i < master->FieldCount(); ++i) {
        const TField* f = master->Fields(i);
        if (f->DataIndex() < 0)
            continue;
        const QVariant v = f->Value();
        m_masterValues << v;
        m_masterParams.insert(f->FieldName().toLower(), v);
    }
    return QString();
}

// Detail datasets that open with the master follow the master's open state. An unforced call acts
// only when the master values differ from those used last. Parameter-style details requery;
// field-based details only take a new snapshot.
void TExtADODataSet::MasterChanged(bool force)
{
    TDataSet* master = m_masterSource ? m_masterSource->DataSet() : nullptr;
    const bool masterActive = master && master->Active();
    if (m_openWithMaster) {
        if (!masterActive) {
            if (Active())
                Close();
            return;
        }
        if (!Active()) {
            Open();
            return;
        }
    }
    if (!Active())
        return;
    if (!masterActive) {
        // A closed master keeps the current rows unless forced.
        if (!force)
            return;
    } else if (!force) {
        // Only a new master record (or new key values) selects other rows.
        QVariantList now;
        if (!m_masterFields.isEmpty() && !m_indexFieldNames.isEmpty()) {
            for (TField* f : master->GetFieldList(m_masterFields))
                now << f->Value();
        } else {
            for (int i = 0; i < master->FieldCount(); ++i)
                if (master->Fields(i)->DataIndex() >= 0)
                    now << master->Fields(i)->Value();
        }
        // The same values select the same rows, so nothing is read again.
        if (now == m_masterValues)
            return;
    }
    CheckBrowseMode();
    if (m_masterFields.isEmpty() || m_indexFieldNames.isEmpty()) {
        Requery();
    } else {
        TakeSnapshot();
        AfterNewSnapshot(false);
    }
}

void TExtADODataSet::AddNestedField(const QString& name, const QString& detailSql)
{
    // Nested fields can be added only while the dataset is closed; they are created with the other
    // fields.
    CheckInactive();
    m_nested.push_back({name, detailSql, nullptr});
}

void TExtADODataSet::CreateNestedFields()
{
    // Each nested entry becomes a dataset field with no data index. Its detail dataset is created
    // once, with this dataset as master through m_selfSource, so it opens and closes along with
    // this one.
    for (Nested& n : m_nested) {
        if (FindField(n.name))
            continue;
        if (!n.dataSet) {
            if (!m_selfSource)
                m_selfSource = std::make_unique<TDataSource>(this);
            n.dataSet = std::make_unique<TExtADODataSet>(m_conn);
            n.dataSet->SetCommandText(n.sql);
            n.dataSet->m_openWithMaster = true;
            n.dataSet->SetMasterSource(m_selfSource.get());
        }
        TField* f = AddField(n.name, ftDataSet, 0, -1);
        SetupField(f, QString(), true, true, false);
        f->SetNestedDataSet(n.dataSet.get());
    }
}

void TExtADODataSet::CloseNested()
{
    // Open detail datasets are closed; they stay in m_nested for the next open.
    for (Nested& n : m_nested)
        if (n.dataSet && n.dataSet->Active())
            n.dataSet->Close();
}

} // namespace db
