#include "Connection.h"
#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QThread>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace db {

QString QuoteName(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// ---------------------------------------------------------------- Statement

namespace {
bool IsJournalModeChange(const QString& sql)
{
    const QString s = sql.simplified();
    return s.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive) &&
           s.contains(QLatin1String("journal_mode"), Qt::CaseInsensitive) && s.contains(QLatin1Char('='));
}
} // namespace

Statement::Statement(Connection& connection, const QString& sql) : m_conn(connection), m_sql(sql)
{
    if (!m_conn.Connected())
        throw EDatabaseError(QStringLiteral("Database is not connected"));
    if (m_conn.OnStatement)
        m_conn.OnStatement(sql);
    // A change of the journal mode needs the database to itself: this connection's own copy of
    // the log into the database, still running on its thread, must not make it fail as busy.
    if (IsJournalModeChange(sql))
        m_conn.WaitForCheckpoint();
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_conn.Handle(), utf8.constData(), int(utf8.size()), &m_stmt, &tail) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_conn.RaiseError();
    }
    if (!m_stmt) // only white space or a comment
        throw EDatabaseError(QStringLiteral("Empty statement"));
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::Bind(const QVariantList& params)
{
    sqlite3_clear_bindings(m_stmt);
    for (int i = 0; i < params.size(); ++i)
        Bind(i + 1, params[i]);
}

void Statement::Bind(int index, const QVariant& v)
{
    int rc;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(m_stmt, index, v.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(m_stmt, index, qint64(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString s = v.toString();
            rc = sqlite3_bind_text16(m_stmt, index, s.utf16(), int(s.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        m_conn.RaiseError();
}

void Statement::BindUtf8(int index, QByteArrayView utf8, bool copy)
{
    const char* data = utf8.data() ? utf8.data() : "";
    if (sqlite3_bind_text64(m_stmt, index, data, sqlite3_uint64(utf8.size()), copy ? SQLITE_TRANSIENT : SQLITE_STATIC,
                            SQLITE_UTF8) != SQLITE_OK)
        m_conn.RaiseError();
}

void Statement::BindInt64(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        m_conn.RaiseError();
}

bool Statement::Step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString msg = QString::fromUtf8(sqlite3_errmsg(m_conn.Handle()));
    sqlite3_reset(m_stmt);
    throw m_conn.ErrorOf(msg, rc);
}

void Statement::Reset() { sqlite3_reset(m_stmt); }

int Statement::ColumnCount() const { return sqlite3_column_count(m_stmt); }

QString Statement::ColumnName(int i) const { return QString::fromUtf8(sqlite3_column_name(m_stmt, i)); }

QString Statement::ColumnDeclType(int i) const
{
    const char* t = sqlite3_column_decltype(m_stmt, i);
    return t ? QString::fromUtf8(t) : QString();
}

QString Statement::ColumnTable(int i) const
{
    const char* t = sqlite3_column_table_name(m_stmt, i);
    return t ? QString::fromUtf8(t) : QString();
}

QString Statement::ColumnOrigin(int i) const
{
    const char* t = sqlite3_column_origin_name(m_stmt, i);
    return t ? QString::fromUtf8(t) : QString();
}

QVariant Statement::Column(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, i));
    case SQLITE_TEXT: {
        const void* p = sqlite3_column_text16(m_stmt, i);
        const int bytes = sqlite3_column_bytes16(m_stmt, i);
        if (!p && bytes == 0 && sqlite3_errcode(m_conn.Handle()) == SQLITE_NOMEM)
            throw EDatabaseError(QStringLiteral("Out of memory reading a column"), SQLITE_NOMEM);
        return QVariant(QString(reinterpret_cast<const QChar*>(p), bytes / 2));
    }
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(m_stmt, i);
        const int bytes = sqlite3_column_bytes(m_stmt, i);
        return QVariant(QByteArray(static_cast<const char*>(p), bytes));
    }
    default:
        return QVariant();
    }
}

bool Statement::IsReadOnly() const { return sqlite3_stmt_readonly(m_stmt) != 0; }

int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(m_stmt); }

QString Statement::ParameterName(int index) const
{
    const char* n = sqlite3_bind_parameter_name(m_stmt, index);
    return n ? QString::fromUtf8(n) : QString();
}

// ---------------------------------------------------------------- the LOCALE collation

namespace {

// UTF-8 as SQLite stores it, decoded into UTF-16 for the collator; a malformed byte becomes
// U+FFFD, so every text has a place in the order.
void DecodeUtf8(const unsigned char* s, int n, QVarLengthArray<char16_t, 256>& out)
{
    out.clear();
    out.reserve(n);
    int i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            out.append(char16_t(c));
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.append(char16_t(0xFFFD));
            ++i;
            continue;
        }
        bool ok = i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned b = s[i + k];
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.append(char16_t(0xFFFD));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.append(char16_t(0xD800 + (cp >> 10)));
            out.append(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.append(char16_t(cp));
        }
        i += extra + 1;
    }
}

QLocale CollationLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C || system.language() == QLocale::AnyLanguage)
        return QLocale(QLocale::German, QLocale::Germany);
    return system;
}

QCollator MakeCollator()
{
    QCollator collator(CollationLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Most comparisons of a sort are decided by the first printable ASCII character in which two
// texts differ (after a common beginning): the collator's order of such characters is taken
// once, as ranks, so that those comparisons need neither decoding nor the collator. This holds
// only where no such character starts or continues a contraction (as "ch" in Czech or "aa" in
// Danish do) after a character of the common beginning: the ranks are used only when the
// collator itself orders every such pair as the ranks do, for every printable ASCII character
// and every Latin-1 letter in front. Everything else goes to the collator.
struct FastOrder {
    bool usable = false;
    unsigned char rank[128] = {};      // 0: not ranked
    bool latin1Letter[64] = {};        // U+00C0 + i may be in a common beginning
};

FastOrder BuildFastOrder()
{
    FastOrder f;
    const QCollator c = MakeCollator();
    std::vector<char16_t> ascii;
    for (char16_t ch = 0x20; ch < 0x7F; ++ch)
        if (c.compare(QString(QChar(ch)), QString()) > 0) // ignorable characters stay unranked
            ascii.push_back(ch);
    const auto text = [](std::initializer_list<char16_t> chars) {
        QString t;
        for (char16_t ch : chars)
            t += QChar(ch);
        return t;
    };
    std::stable_sort(ascii.begin(), ascii.end(),
                     [&](char16_t x, char16_t y) { return c.compare(text({x}), text({y})) < 0; });
    int rank = 1;
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (i > 0 && c.compare(text({ascii[i - 1]}), text({ascii[i]})) != 0)
            ++rank;
        if (rank > 255)
            return f;
        f.rank[ascii[i]] = (unsigned char)rank;
    }
    // Every character a common beginning may end with, followed by the ranked characters in
    // rank order: the collator must keep that order (and its ties).
    const auto keepsOrder = [&](char16_t lead) {
        for (size_t i = 1; i < ascii.size(); ++i) {
            const int r = c.compare(text({lead, ascii[i - 1]}), text({lead, ascii[i]}));
            if (f.rank[ascii[i - 1]] == f.rank[ascii[i]] ? r != 0 : r >= 0)
                return false;
        }
        return true;
    };
    for (char16_t lead : ascii)
        if (!keepsOrder(lead))
            return f;
    for (char16_t lead = 0xC0; lead <= 0xFF; ++lead)
        f.latin1Letter[lead - 0xC0] = QChar(lead).isLetter() && keepsOrder(lead);
    f.usable = true;
    return f;
}

const FastOrder& Fast()
{
    static const FastOrder order = BuildFastOrder();
    return order;
}

int CollatorCompare(const QCollator* collator, int n1, const unsigned char* s1, int n2, const unsigned char* s2)
{
    QVarLengthArray<char16_t, 256> a, b;
    DecodeUtf8(s1, n1, a);
    DecodeUtf8(s2, n2, b);
    return collator->compare(QStringView(a.constData(), a.size()), QStringView(b.constData(), b.size()));
}

int LocaleCompareUtf8(void* collator, int n1, const void* v1, int n2, const void* v2)
{
    const auto* s1 = static_cast<const unsigned char*>(v1);
    const auto* s2 = static_cast<const unsigned char*>(v2);
    const auto* c = static_cast<const QCollator*>(collator);
    const FastOrder& f = Fast();
    if (!f.usable)
        return n1 == n2 && std::memcmp(s1, s2, size_t(n1)) == 0 ? 0 : CollatorCompare(c, n1, s1, n2, s2);
    // The common beginning: equal bytes, or ASCII characters of the same rank (letter case).
    int i = 0;
    for (; i < n1 && i < n2; ++i) {
        const unsigned char x = s1[i], y = s2[i];
        if (x == y) {
            if (x < 0x80) {
                if (f.rank[x])
                    continue;
            } else if (x == 0xC3) {
                continue; // U+00C0..U+00FF: its second byte decides
            } else if (x < 0xC0 && i > 0 && s1[i - 1] == 0xC3 && f.latin1Letter[x - 0x80]) {
                continue;
            }
            return CollatorCompare(c, n1, s1, n2, s2);
        }
        if (x < 0x80 && y < 0x80 && f.rank[x] && f.rank[x] == f.rank[y])
            continue;
        break;
    }
    const int x = i < n1 ? s1[i] : -1;
    const int y = i < n2 ? s2[i] : -1;
    if (x < 0 && y < 0)
        return 0; // equal but for letter case, which the collation ignores
    const bool rankedX = x >= 0 && x < 0x80 && f.rank[x];
    const bool rankedY = y >= 0 && y < 0x80 && f.rank[y];
    if (x < 0 && rankedY)
        return -1;
    if (y < 0 && rankedX)
        return 1;
    if (rankedX && rankedY)
        return f.rank[x] < f.rank[y] ? -1 : 1;
    return CollatorCompare(c, n1, s1, n2, s2);
}

void DeleteCollator(void* collator) { delete static_cast<QCollator*>(collator); }

// SQLite asks for a collation it does not know: LOCALE is made on this connection now.
void CollationNeeded(void*, sqlite3* db, int, const char* name)
{
    if (sqlite3_stricmp(name, kLocaleCollation) != 0)
        return;
    Fast(); // the ranks, once per process
    auto* collator = new QCollator(MakeCollator());
    if (sqlite3_create_collation_v2(db, kLocaleCollation, SQLITE_UTF8, collator, &LocaleCompareUtf8,
                                    &DeleteCollator) != SQLITE_OK)
        delete collator; // the statement then fails with SQLite's "no such collation sequence"
}

} // namespace

// ---------------------------------------------------------------- Connection

Connection::Connection() = default;

Connection::~Connection() { Close(); }

namespace {
// SQLite's count of its memory takes a global lock around every allocation of every statement
// step; nothing here reads the count, so it is switched off before the library's first use (a
// library already started by someone else keeps counting: the call then fails harmlessly).
void ConfigureLibraryOnce()
{
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}
} // namespace

namespace {
// The database files the process's connections have open, with how many have each.
std::mutex g_openLock;
QHash<QString, int>& OpenFiles()
{
    // Never destroyed: a connection closed while the process ends (by an exit handler, or one
    // held in a static object) still finds it.
    static auto* files = new QHash<QString, int>;
    return *files;
}
} // namespace

int Connection::OpenInProcess(const QString& path)
{
    const QString key = QFileInfo(path).canonicalFilePath();
    std::lock_guard lock(g_openLock);
    return OpenFiles().value(key);
}

void Connection::Open(const QString& path, OpenMode mode)
{
    ConfigureLibraryOnce();
    Close();
    if (path.isEmpty())
        throw EDatabaseError(QStringLiteral("No database file given"));
    if (mode == OpenMode::Existing && !QFileInfo(path).isFile())
        throw EDatabaseError(QStringLiteral("Database file not found: %1").arg(path), SQLITE_CANTOPEN);
    // A connection is used by one thread at a time (threads open connections of their own), so
    // SQLite need not lock it around every call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::CreateIfMissing) {
        flags |= SQLITE_OPEN_CREATE;
        // A new database is the user's alone, like the settings: SQLite would create it 0644, and
        // its -wal and -shm files take the database file's mode. An empty file is a new database.
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("Cannot open database");
        sqlite3_close(h);
        throw EDatabaseError(msg + QStringLiteral(": ") + path, rc);
    }
    // SQLite falls back to read-only when it may not write: that is no usable database for us.
    if (sqlite3_db_readonly(h, "main") == 1) {
        sqlite3_close(h);
        throw EDatabaseError(QStringLiteral("Database file is read-only: %1").arg(path), SQLITE_READONLY);
    }
    sqlite3_busy_handler(h, &Connection::BusyHandler, this);
    // Every rollback of a whole transaction, asked for or made by SQLite after an error (a
    // savepoint's is counted by RollbackTrans).
    sqlite3_rollback_hook(h, [](void* self) { ++static_cast<Connection*>(self)->m_rollbacks; }, this);
    sqlite3_collation_needed(h, nullptr, &CollationNeeded);
    // A double-quoted name that names nothing must fail, not be read as a text literal.
    sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_extended_result_codes(h, 0);
    m_db = h;
    m_path = path;
    m_canonicalPath = QFileInfo(path).canonicalFilePath();
    {
        std::lock_guard lock(g_openLock);
        ++OpenFiles()[m_canonicalPath];
    }
    try {
        // SQLite opens any file; the first statement tells whether it is a database.
        Select(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        Execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    } catch (...) {
        Close();
        throw;
    }
}

void Connection::SetBusyTimeout(int ms) { m_busyTimeout = ms; }

int Connection::BusyHandler(void* self, int count)
{
    // SQLite's own handler sleeps ever longer (up to 100 ms), so a writer that holds the lock
    // almost all the time and lets go of it for a moment between its transactions is never
    // seen free. A short, even step finds such a gap.
    auto* c = static_cast<Connection*>(self);
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    if (count == 0)
        c->m_busySince = clock.elapsed();
    if (clock.elapsed() - c->m_busySince >= c->m_busyTimeout)
        return 0;
    QThread::usleep(500);
    return 1;
}

QString BusyText()
{
    return QStringLiteral("Die Datenbank ist zurzeit von einem anderen Programm belegt.");
}

QString EDatabaseError::CauseText(int code)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("Der Datenträger ist voll.");
    case SQLITE_READONLY:
        return QStringLiteral("Die Datenbank ist schreibgeschützt.");
    case SQLITE_PERM:
        return QStringLiteral("Der Zugriff auf die Datenbank wurde verweigert.");
    case SQLITE_IOERR:
        return QStringLiteral("Beim Lesen oder Schreiben der Datenbank ist ein Ein-/Ausgabefehler aufgetreten.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return BusyText();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("Die Datenbankdatei ist beschädigt.");
    case SQLITE_CANTOPEN:
        return QStringLiteral("Die Datenbankdatei kann nicht geöffnet werden.");
    case SQLITE_NOMEM:
        return QStringLiteral("Der Arbeitsspeicher reicht nicht aus.");
    case SQLITE_NOLFS:
    case SQLITE_TOOBIG:
        return QStringLiteral("Die Datenbank kann nicht weiter wachsen.");
    default:
        return QString();
    }
}

QString EDatabaseError::UserText() const
{
    const QString cause = m_cause.isEmpty() ? CauseText(m_code) : m_cause;
    if (cause.isEmpty())
        return message();
    return cause + QStringLiteral("\n\n(") + message() + QLatin1Char(')');
}

QString EDatabaseError::KnownText(const QString& action) const
{
    return (action.isEmpty() ? platform::DefaultActionText() : action) + QLatin1Char(' ') + UserText();
}

QString FailureText(const QString& action, const std::exception& error)
{
    QString cause;
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&error))
        cause = db->UserText();
    else if (const auto* known = dynamic_cast<const platform::EKnownError*>(&error); known && known->IsKnown())
        cause = known->KnownText();
    else
        cause = QString::fromUtf8(error.what());
    return action.isEmpty() ? cause : action + QLatin1Char(' ') + cause;
}

void Connection::SyncLog()
{
    if (!m_db)
        return;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return;
    if (Scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return;
    // SQLite's own sync of the file (it also syncs the folder once after the log was created).
    if (log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
        throw EDatabaseError(QStringLiteral("disk I/O error"), SQLITE_IOERR);
}

void Connection::CheckpointInBackground()
{
    if (!m_db || m_path.isEmpty())
        return;
    if (m_checkpoint.joinable()) {
        if (!m_checkpointDone->load())
            return;
        m_checkpoint.join();
    }
    try {
        if (Scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return;
    } catch (const EDatabaseError&) {
        return;
    }
    // The file itself, also when the working folder has changed since a relative path was opened.
    const QByteArray path = QFile::encodeName(m_canonicalPath.isEmpty() ? m_path : m_canonicalPath);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_checkpointDone = done;
    m_checkpoint = std::thread([path, done] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            // A connection finds the log when it first reads the database.
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        // Never the last connection while its starter is open, so closing it leaves the log.
        sqlite3_close_v2(db);
        done->store(true);
    });
}

void Connection::WaitForCheckpoint()
{
    if (m_checkpoint.joinable())
        m_checkpoint.join();
    m_checkpointDone.reset();
}

void Connection::Close()
{
    WaitForCheckpoint();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        std::lock_guard lock(g_openLock);
        if (--OpenFiles()[m_canonicalPath] <= 0)
            OpenFiles().remove(m_canonicalPath);
    }
    m_path.clear();
    m_canonicalPath.clear();
    m_transLevel = 0;
}

void Connection::RaiseError(const QString& context) const
{
    const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("Database is not connected");
    throw ErrorOf(context.isEmpty() ? msg : context + QStringLiteral(": ") + msg, m_db ? sqlite3_errcode(m_db) : 0);
}

namespace {

bool UsableFolder(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// The folder SQLite puts its temporary files in (sorting, building an index, a big change), in
// its own order of choice.
QByteArray SqliteTempFolder()
{
    if (sqlite3_temp_directory)
        return sqlite3_temp_directory;
    for (const char* name : {"SQLITE_TMPDIR", "TMPDIR"})
        if (const char* value = ::getenv(name); UsableFolder(value))
            return value;
    for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"})
        if (UsableFolder(folder))
            return folder;
    return ".";
}

} // namespace

EDatabaseError Connection::ErrorOf(const QString& message, int rc) const
{
    EDatabaseError error(message, rc);
    if ((rc & 0xff) != SQLITE_FULL || m_path.isEmpty() || m_path == QLatin1String(":memory:"))
        return error;
    // The temporary files are gone again when the statement failed, so their disk has the room
    // they took back: it is named when it is another disk than the database's, a small one that
    // is still short of room, while the database's disk has room.
    const QByteArray temp = SqliteTempFolder();
    const QByteArray own = QFile::encodeName(QFileInfo(m_path).absolutePath());
    struct stat tempStat {}, ownStat {};
    struct statvfs tempRoom {}, ownRoom {};
    if (::stat(temp.constData(), &tempStat) != 0 || ::stat(own.constData(), &ownStat) != 0 ||
        tempStat.st_dev == ownStat.st_dev || ::statvfs(own.constData(), &ownRoom) != 0 ||
        ::statvfs(temp.constData(), &tempRoom) != 0)
        return error;
    const auto roomOf = [](const struct statvfs& fs) {
        return qint64(fs.f_bavail) * qint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    };
    constexpr qint64 kShort = qint64(64) << 20;
    if (roomOf(ownRoom) < kShort || roomOf(tempRoom) >= kShort)
        return error;
    error.SetCause(QStringLiteral("Der Datenträger des Ordners für temporäre Dateien „%1“ ist voll.")
                       .arg(QDir::cleanPath(QFile::decodeName(temp))));
    return error;
}

int Connection::Execute(const QString& sql, const QVariantList& params)
{
    Statement st(*this, sql);
    st.Bind(params);
    while (st.Step()) {
    }
    return sqlite3_changes(m_db);
}

QList<QVariantList> Connection::Select(const QString& sql, const QVariantList& params, QStringList* columnNames)
{
    Statement st(*this, sql);
    st.Bind(params);
    const int n = st.ColumnCount();
    if (columnNames) {
        columnNames->clear();
        for (int i = 0; i < n; ++i)
            columnNames->append(st.ColumnName(i));
    }
    QList<QVariantList> rows;
    while (st.Step()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row.append(st.Column(i));
        rows.append(row);
    }
    return rows;
}

QVariant Connection::Scalar(const QString& sql, const QVariantList& params)
{
    Statement st(*this, sql);
    st.Bind(params);
    if (st.Step() && st.ColumnCount() > 0)
        return st.Column(0);
    return QVariant();
}

qint64 Connection::LastInsertId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int Connection::Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

qint64 Connection::ChangeCount() const { return m_db ? qint64(sqlite3_total_changes64(m_db)) + m_rollbacks : 0; }

TReadStamp Connection::Stamp()
{
    TReadStamp stamp;
    stamp.version = Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    stamp.changes = ChangeCount();
    return stamp;
}

void Connection::BeginTrans()
{
    if (m_transLevel == 0)
        Execute(QStringLiteral("BEGIN IMMEDIATE"));
    else
        Execute(QStringLiteral("SAVEPOINT sp%1").arg(m_transLevel));
    ++m_transLevel;
}

void Connection::CommitTrans()
{
    if (m_transLevel <= 0)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    // A full disk, an I/O error or a lost lock may have made SQLite roll the whole transaction
    // back already: nothing is left to commit, and saying so must not leave the level behind.
    if (sqlite3_get_autocommit(m_db)) {
        m_transLevel = 0;
        throw EDatabaseError(QStringLiteral("The transaction was rolled back by an earlier error"), SQLITE_ABORT);
    }
    try {
        if (m_transLevel == 1)
            Execute(QStringLiteral("COMMIT"));
        else
            Execute(QStringLiteral("RELEASE sp%1").arg(m_transLevel - 1));
    } catch (const EDatabaseError&) {
        // A commit that failed may have rolled back everything (then no level is left); one that
        // is still open stays for the caller's rollback.
        if (sqlite3_get_autocommit(m_db))
            m_transLevel = 0;
        throw;
    }
    --m_transLevel;
}

void Connection::RollbackTrans()
{
    if (m_transLevel <= 0)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    --m_transLevel;
    if (sqlite3_get_autocommit(m_db)) {
        // SQLite rolled the whole transaction back after an error: every level is gone.
        m_transLevel = 0;
    } else if (m_transLevel == 0) {
        Execute(QStringLiteral("ROLLBACK"));
    } else {
        ++m_rollbacks;
        Execute(QStringLiteral("ROLLBACK TO sp%1").arg(m_transLevel));
        Execute(QStringLiteral("RELEASE sp%1").arg(m_transLevel));
    }
}

bool Connection::TableExists(const QString& table)
{
    return Scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"),
                  {table}).toLongLong() > 0;
}

QStringList Connection::TableNames()
{
    QStringList names;
    for (const QVariantList& r : Select(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")))
        names << r.value(0).toString();
    return names;
}

QStringList Connection::ColumnNames(const QString& table)
{
    QStringList names;
    for (const QVariantList& r : Select(QStringLiteral("SELECT name FROM pragma_table_info(?1)"), {table}))
        names << r.value(0).toString();
    return names;
}

TWalSettingsScope::TWalSettingsScope(Connection& conn, std::initializer_list<std::pair<const char*, qint64>> lowered)
    : m_conn(conn)
{
    try {
        if (m_conn.TransactionLevel() != 0 ||
            m_conn.Scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return;
        for (const auto& [name, value] : lowered) {
            const QString pragma = QString::fromLatin1(name);
            const qint64 old = m_conn.Scalar(QStringLiteral("PRAGMA ") + pragma).toLongLong();
            if (old <= value)
                continue;
            m_conn.Scalar(QStringLiteral("PRAGMA %1 = %2").arg(pragma).arg(value));
            m_old.emplace_back(pragma, old);
        }
    } catch (const EDatabaseError&) {
        Restore();
    }
}

void TWalSettingsScope::Restore()
{
    while (!m_old.empty()) {
        const auto& [pragma, old] = m_old.back();
        try {
            m_conn.Scalar(QStringLiteral("PRAGMA %1 = %2").arg(pragma).arg(old));
        } catch (const EDatabaseError&) {
            m_old.clear();
            return;
        }
        m_old.pop_back();
    }
}

} // namespace db
