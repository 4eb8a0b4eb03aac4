// Every other database through unixODBC: connected without prompts, read with the wide-character
// calls so that texts arrive as UTF-16.
#include "importwizard/dataaccess/ChildWork.h"
#include "importwizard/dataaccess/ForeignDb.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cstdlib>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace dataaccess {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");

SQLWCHAR* WMutable(QString& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

QString FromW(const SQLWCHAR* text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

bool Ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The failure a handle's diagnostic records describe: the German cause of the first record, and
// the records' messages.
EForeignDbError Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList messages;
    QString firstState;
    for (SQLSMALLINT record = 1; record < 20; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(type, handle, record, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!Ok(rc))
            break;
        if (record == 1)
            firstState = FromW(state, 5);
        messages.append(FromW(text, std::min<qsizetype>(length, qsizetype(std::size(text)) - 1)));
    }
    if (messages.isEmpty())
        return EForeignDbError(QStringLiteral("Die Datenbank hat einen Fehler gemeldet."),
                               QStringLiteral("Unbekannter ODBC-Fehler"));
    const QString detail = messages.join(QLatin1Char(' '));
    return EForeignDbError(DriverFailureCause(firstState, detail), detail);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (!Ok(rc))
        throw Diagnostics(type, handle);
}

class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : FType(type)
    {
        if (!Ok(SQLAllocHandle(type, parent, &FHandle))) {
            if (parent != nullptr)
                throw Diagnostics(type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, parent);
            throw EForeignDbError(QStringLiteral("Der ODBC-Treibermanager steht nicht zur Verfügung."));
        }
    }
    ~Handle() { SQLFreeHandle(FType, FHandle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return FHandle; }
    SQLSMALLINT type() const { return FType; }
private:
    SQLSMALLINT FType;
    SQLHANDLE FHandle = SQL_NULL_HANDLE;
};

// The statements of a connection that a thread is waiting in, so that another thread can make
// them return (SQLCancel is the one call ODBC allows on a statement another thread uses).
struct TRunningStatements {
    std::mutex lock;
    std::vector<SQLHSTMT> statements;
    std::vector<std::chrono::steady_clock::time_point> since;   // when each began to wait
    bool interrupted = false;
    std::vector<std::pair<int, ino_t>> sockets;   // the connection's sockets (socket, inode)
};

class TRunning {
public:
    TRunning(TRunningStatements& running, SQLHSTMT stmt) : FRunning(running), FStmt(stmt)
    {
        std::lock_guard<std::mutex> guard(FRunning.lock);
        if (FRunning.interrupted)
            throw EForeignDbError(QStringLiteral("Die Abfrage wurde abgebrochen."));
        FRunning.statements.push_back(stmt);
        FRunning.since.push_back(std::chrono::steady_clock::now());
    }
    ~TRunning()
    {
        std::lock_guard<std::mutex> guard(FRunning.lock);
        auto& v = FRunning.statements;
        const auto at = std::find(v.begin(), v.end(), FStmt);
        FRunning.since.erase(FRunning.since.begin() + (at - v.begin()));
        v.erase(at);
    }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

private:
    TRunningStatements& FRunning;
    SQLHSTMT FStmt;
};

// Every statement is bounded by the query time-out (a driver that cannot keep one ignores it).
void Bound(SQLHSTMT stmt)
{
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(QueryTimeout())), 0);
}

// The connected TCP sockets of this process, each with the inode that tells it from a later
// socket under the same number.
std::vector<std::pair<int, ino_t>> InetSockets()
{
    std::vector<std::pair<int, ino_t>> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        struct stat st {};
        if (::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0
            || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
            continue;
        sockets.emplace_back(int(fd), st.st_ino);
    }
    ::closedir(dir);
    return sockets;
}

// The port a socket is connected to.
int PeerPort(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    return -1;
}

std::unique_ptr<Handle> NewEnvironment()
{
    auto env = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE(nullptr));
    Check(SQLSetEnvAttr(env->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env->get());
    return env;
}

// One text column of the current row (long values are read in pieces); nothing for null.
std::optional<QString> GetText(SQLHSTMT stmt, SQLUSMALLINT column)
{
    QString result;
    SQLWCHAR buffer[2048];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, stmt);
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
        const qsizetype chars =
            (indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > capacity) ? capacity
                                                                                              : indicator / qsizetype(sizeof(SQLWCHAR));
        result += FromW(buffer, chars);
        if (rc == SQL_SUCCESS)
            break;
    }
    return result;
}

class OdbcCursor : public IBackend::ICursor {
public:
    OdbcCursor(SQLHDBC dbc, const QString& sql, std::shared_ptr<TRunningStatements> running)
        : FDbc(dbc), FSql(sql), FStmt(SQL_HANDLE_STMT, dbc), FRunning(std::move(running))
    {
        Bound(FStmt.get());
        ExecuteStatement();
        SQLSMALLINT columns = 0;
        Check(SQLNumResultCols(FStmt.get(), &columns), SQL_HANDLE_STMT, FStmt.get());
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[512];
            SQLSMALLINT nameLength = 0, dataType = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            Check(SQLDescribeColW(FStmt.get(), c, name, SQLSMALLINT(std::size(name)), &nameLength, &dataType, &size,
                                  &digits, &nullable),
                  SQL_HANDLE_STMT, FStmt.get());
            FFields.append(FromW(name, std::min<qsizetype>(nameLength, qsizetype(std::size(name)) - 1)));
            FTypes.append(dataType);
        }
        FFresh = true;
    }

    QStringList FieldNames() const override { return FFields; }

    void Rewind() override
    {
        // Forward-only drivers: run the statement again.
        if (FFresh)
            return;
        SQLFreeStmt(FStmt.get(), SQL_CLOSE);
        ExecuteStatement();
        FFresh = true;
    }

    bool Fetch() override
    {
        FFresh = false;
        TRunning running(*FRunning, FStmt.get());
        const SQLRETURN rc = SQLFetch(FStmt.get());
        if (rc == SQL_NO_DATA)
            return false;
        Check(rc, SQL_HANDLE_STMT, FStmt.get());
        FValues.clear();
        for (qsizetype c = 0; c < FFields.size(); ++c)
            FValues.append(ValueText(SQLUSMALLINT(c + 1), FTypes[c]));
        return true;
    }

    QStringList Values() override { return FValues; }

    int RecordCount() override
    {
        static const QString prefix = QStringLiteral("SELECT * FROM  ");
        const QString table = FSql.mid(prefix.size());
        Handle stmt(SQL_HANDLE_STMT, FDbc);
        Bound(stmt.get());
        TRunning running(*FRunning, stmt.get());
        QString count = QStringLiteral("SELECT COUNT(*) FROM ") + table;
        Check(SQLExecDirectW(stmt.get(), WMutable(count), SQL_NTS), SQL_HANDLE_STMT, stmt.get());
        Check(SQLFetch(stmt.get()), SQL_HANDLE_STMT, stmt.get());
        // Read as text: some drivers (MDBTools) hand a number asked for as a C integer over as
        // its characters.
        const qlonglong value = GetText(stmt.get(), 1).value_or(QString()).trimmed().toLongLong();
        return int(std::clamp<qlonglong>(value, 0, std::numeric_limits<int>::max()));
    }

private:
    void ExecuteStatement()
    {
        QString sql = FSql;
        TRunning running(*FRunning, FStmt.get());
        Check(SQLExecDirectW(FStmt.get(), WMutable(sql), SQL_NTS), SQL_HANDLE_STMT, FStmt.get());
    }

    QString ValueText(SQLUSMALLINT column, SQLSMALLINT type)
    {
        SQLHSTMT stmt = FStmt.get();
        SQLLEN indicator = 0;
        switch (type) {
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts{};
            const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
            if (!Ok(rc))
                break;  // not a date after all: its text below
            if (indicator == SQL_NULL_DATA)
                return QString();
            QString text = QString::asprintf("%02d.%02d.%04d", int(ts.day), int(ts.month), int(ts.year));
            if (ts.hour || ts.minute || ts.second)
                text += QString::asprintf(" %02d:%02d:%02d", int(ts.hour), int(ts.minute), int(ts.second));
            return text;
        }
        case SQL_BIT: {
            const std::optional<QString> text = GetText(stmt, column);
            if (!text)
                return QString();
            return BoolText(text->trimmed() != QLatin1String("0") && !text->trimmed().isEmpty());
        }
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL: {
            double value = 0;
            const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &value, sizeof value, &indicator);
            if (!Ok(rc))
                break;
            return indicator == SQL_NULL_DATA ? QString() : LocaleNumberText(NumberText(value));
        }
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return LocaleNumberText(TrimDecimalText(GetText(stmt, column).value_or(QString())));
        default:
            break;
        }
        return GetText(stmt, column).value_or(QString());
    }

    SQLHDBC FDbc;
    QString FSql;
    Handle FStmt;
    QStringList FFields;
    QList<SQLSMALLINT> FTypes;
    QStringList FValues;
    bool FFresh = false;
    std::shared_ptr<TRunningStatements> FRunning;
};

class OdbcBackend : public IBackend {
public:
    explicit OdbcBackend(const QString& connectionString) : FConnectionString(connectionString)
    {
        FEnv = NewEnvironment();
        FDbc = std::make_unique<Handle>(SQL_HANDLE_DBC, FEnv->get());
        SQLSetConnectAttr(FDbc->get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(LoginTimeoutSeconds)),
                          0);
        QString text = connectionString;
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const std::vector<std::pair<int, ino_t>> before = InetSockets();
        const SQLRETURN rc = SQLDriverConnectW(FDbc->get(), nullptr, WMutable(text), SQL_NTS, out,
                                               SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
        if (!Ok(rc))
            throw Diagnostics(SQL_HANDLE_DBC, FDbc->get());
        FConnected = true;
        // The driver's connection to its server: the sockets that came with the connect (to the
        // port the connection string names, when it names one). A server that stalls mid-answer
        // keeps a driver's call waiting with no time-out of its own (a query time-out is kept by
        // the server); closing the socket is what ends such a call (Interrupt).
        bool portOk = false;
        const int port = ConnectionValue(connectionString, QStringLiteral("PORT")).toInt(&portOk);
        for (const auto& socket : InetSockets())
            if (std::find(before.begin(), before.end(), socket) == before.end()
                && (!portOk || PeerPort(socket.first) == port))
                FRunning->sockets.push_back(socket);
    }

    ~OdbcBackend() override
    {
        if (FConnected)
            SQLDisconnect(FDbc->get());
    }

    QString ProviderName() const override
    {
        if (const QString name = Info(SQL_DRIVER_NAME); !name.isEmpty())
            return name;
        // Some drivers (MDBTools) cannot name themselves: the driver or data source the
        // connection string names.
        const QString driver = ConnectionValue(FConnectionString, QStringLiteral("DRIVER"));
        return driver.isEmpty() ? ConnectionValue(FConnectionString, QStringLiteral("DSN")) : driver;
    }

    QStringList TableNames() override
    {
        Handle stmt(SQL_HANDLE_STMT, FDbc->get());
        Bound(stmt.get());
        TRunning running(*FRunning, stmt.get());
        QString types = QStringLiteral("TABLE");
        Check(SQLTablesW(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0, WMutable(types), SQL_NTS), SQL_HANDLE_STMT,
              stmt.get());
        QStringList names;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt.get());
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, stmt.get());
            if (const std::optional<QString> name = GetText(stmt.get(), 3))
                names.append(*name);
        }
        // The SQLite driver lists no tables, and says nothing, for a file it cannot read as a
        // database: a question every SQLite database answers tells such a file from an empty one.
        if (names.isEmpty() && Info(SQL_DBMS_NAME).contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) {
            Handle probe(SQL_HANDLE_STMT, FDbc->get());
            QString sql = QStringLiteral("SELECT 1 FROM sqlite_master");
            Check(SQLExecDirectW(probe.get(), WMutable(sql), SQL_NTS), SQL_HANDLE_STMT, probe.get());
        }
        return names;
    }

    std::unique_ptr<ICursor> Execute(const QString& sql) override
    {
        return std::make_unique<OdbcCursor>(FDbc->get(), sql, FRunning);
    }

    bool WaitsInProcess() const override { return true; }

    void Interrupt() override
    {
        std::lock_guard<std::mutex> guard(FRunning->lock);
        FRunning->interrupted = true;
        for (SQLHSTMT stmt : FRunning->statements)
            SQLCancel(stmt);
        // A statement that still waits (its server stalls and takes no cancel) ends when its
        // connection is cut: the call returns with an error, its thread and connection go. The
        // connection is open while a statement runs, so the sockets are still its own (the
        // inode tells).
        if (FRunning->statements.empty())
            return;
        for (const auto& [fd, inode] : FRunning->sockets) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_ino == inode)
                ::shutdown(fd, SHUT_RDWR);
        }
    }

    qint64 WaitingMs() const override
    {
        std::lock_guard<std::mutex> guard(FRunning->lock);
        qint64 longest = -1;
        const auto now = std::chrono::steady_clock::now();
        for (const auto& since : FRunning->since)
            longest = std::max<qint64>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
        return longest;
    }

private:
    // A text the driver gives about itself; empty when it gives none.
    QString Info(SQLUSMALLINT type) const
    {
        SQLWCHAR name[256];
        SQLSMALLINT length = 0;
        if (!Ok(SQLGetInfoW(FDbc->get(), type, name, sizeof name, &length)) || length <= 0)
            return QString();
        return FromW(name, std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(std::size(name)) - 1));
    }

    QString FConnectionString;
    std::unique_ptr<Handle> FEnv;
    std::unique_ptr<Handle> FDbc;
    bool FConnected = false;
    std::shared_ptr<TRunningStatements> FRunning = std::make_shared<TRunningStatements>();
};

// The MDBTools driver reads Access files with the library our Access backend uses, inside the
// process that connects: on a damaged file it may loop for ever or crash. Its connections are
// therefore made in child processes (TChildWork), as the Access backend reads: one for the
// tables, one for each reading of a statement, one for each count.
QString ProfileValue(const QString& section, const char* key, const char* file)
{
    char value[1024] = {};
    const QByteArray name = section.toUtf8();
    if (SQLGetPrivateProfileString(name.constData(), key, "", value, int(sizeof value), file) <= 0)
        return QString();
    return QString::fromUtf8(value);
}

// The driver a connection string names, or the one of the data source it names, and the library
// the driver's name stands for in unixODBC's configuration.
bool IsMdbToolsDriver(const QString& connectionString)
{
    QString driver = ConnectionValue(connectionString, QStringLiteral("DRIVER"));
    const QString dsn = ConnectionValue(connectionString, QStringLiteral("DSN"));
    if (driver.isEmpty() && !dsn.isEmpty())
        driver = ProfileValue(dsn, "Driver", "ODBC.INI");
    if (driver.isEmpty())
        return false;
    QStringList names{driver};
    if (!driver.contains(QLatin1Char('/')))
        names.append(ProfileValue(driver, "Driver", "ODBCINST.INI"));
    for (const QString& name : names) {
        if (name.contains(QLatin1String("MDBTools"), Qt::CaseInsensitive)
            || name.contains(QLatin1String("libmdbodbc"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

class ChildOdbcBackend : public IBackend {
public:
    explicit ChildOdbcBackend(const QString& connectionString) : FConnectionString(connectionString)
    {
        TChildWork child([connectionString](const TChildWork::TSend& send) {
            OdbcBackend backend(connectionString);
            send({backend.ProviderName()});
            send(backend.TableNames());
        });
        QStringList provider;
        if (!child.Next(provider) || !child.Next(FTables))
            throw EForeignDbError(TChildWork::DamagedFileMessage());
        FProvider = provider.value(0);
        FFile = ConnectionValue(connectionString, QStringLiteral("DBQ"));
        if (FFile.isEmpty())
            FFile = ConnectionValue(connectionString, QStringLiteral("Database"));
        const QString dsn = ConnectionValue(connectionString, QStringLiteral("DSN"));
        if (FFile.isEmpty() && !dsn.isEmpty())
            FFile = ProfileValue(dsn, "Database", "ODBC.INI");
        // The driver connects to a file it cannot read and lists no tables: the Access backend
        // tells a damaged file (or one that is no database) from an empty one.
        if (FTables.isEmpty() && !FFile.isEmpty())
            OpenAccessBackend(FFile);
    }

    QString ProviderName() const override { return FProvider; }
    QStringList TableNames() override { return FTables; }
    std::unique_ptr<ICursor> Execute(const QString& sql) override
    {
        // The driver passes over pages of a damaged file as the library does: what it read is
        // whole only when the table reads whole through the library (which raises otherwise).
        return std::make_unique<TChildCursor>(
            [cs = FConnectionString, sql, file = FFile](const TChildWork::TSend& send) {
                OdbcBackend backend(cs);
                std::unique_ptr<ICursor> cursor = backend.Execute(sql);
                send(cursor->FieldNames());
                while (cursor->Fetch())
                    send(cursor->Values());
                if (!file.isEmpty())
                    CheckAccessTable(file, TableOfQuery(sql));
            },
            [cs = FConnectionString, sql, file = FFile](const TChildWork::TSend& send) {
                OdbcBackend backend(cs);
                const int count = backend.Execute(sql)->RecordCount();
                if (!file.isEmpty())
                    CheckAccessTable(file, TableOfQuery(sql));
                send({QString::number(count)});
            });
    }

private:
    QString FConnectionString;
    QString FProvider;
    QStringList FTables;
    QString FFile;   // the Access file the driver reads
};

} // namespace

std::unique_ptr<IBackend> OpenOdbcBackend(const QString& connectionString)
{
    if (IsMdbToolsDriver(connectionString))
        return std::make_unique<ChildOdbcBackend>(connectionString);
    return std::make_unique<OdbcBackend>(connectionString);
}

QList<TOdbcDataSource> OdbcDataSources()
{
    QList<TOdbcDataSource> sources;
    try {
        auto env = NewEnvironment();
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        for (;;) {
            SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1];
            SQLWCHAR description[512];
            SQLSMALLINT nameLength = 0, descriptionLength = 0;
            const SQLRETURN rc = SQLDataSourcesW(env->get(), direction, name, SQLSMALLINT(std::size(name)), &nameLength,
                                                 description, SQLSMALLINT(std::size(description)), &descriptionLength);
            if (!Ok(rc))
                break;
            sources.append({FromW(name, std::min<qsizetype>(nameLength, qsizetype(std::size(name)) - 1)),
                            FromW(description,
                                  std::min<qsizetype>(descriptionLength, qsizetype(std::size(description)) - 1))});
            direction = SQL_FETCH_NEXT;
        }
    } catch (const EForeignDbError&) {
    }
    return sources;
}

QStringList OdbcDrivers()
{
    QStringList drivers;
    try {
        auto env = NewEnvironment();
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        for (;;) {
            SQLWCHAR name[512];
            SQLWCHAR attributes[2048];
            SQLSMALLINT nameLength = 0, attributesLength = 0;
            const SQLRETURN rc = SQLDriversW(env->get(), direction, name, SQLSMALLINT(std::size(name)), &nameLength,
                                             attributes, SQLSMALLINT(std::size(attributes)), &attributesLength);
            if (!Ok(rc))
                break;
            drivers.append(FromW(name, std::min<qsizetype>(nameLength, qsizetype(std::size(name)) - 1)));
            direction = SQL_FETCH_NEXT;
        }
    } catch (const EForeignDbError&) {
    }
    return drivers;
}

} // namespace dataaccess
