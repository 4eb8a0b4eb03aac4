#include "recipients/RecipientListStore.h"

#include "core/EmailAddress.h"
#include "core/OrvUtils.h"
#include "platform/db/Connection.h"
#include "platform/app/Application.h"
#include "platform/db/ExtADODataSet.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>
#include <sqlite3.h>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recipients {

using db::QuoteName;

const QStringList FixedColumns = {QStringLiteral("Status"), QStringLiteral("Email"), QStringLiteral("Last Name"),
                                  QStringLiteral("First Name")};

namespace {
const QString kLists = QStringLiteral("RecipientsLists");

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString IdList(const QList<qint64>& ids, qsizetype from, qsizetype count)
{
    QString s;
    s.reserve(count * 8);
    for (qsizetype i = from; i < from + count; ++i) {
        if (i > from)
            s += QLatin1Char(',');
        s += QString::number(ids[i]);
    }
    return s;
}

// With the write-ahead log: no checkpoint by the commits while it lives; afterwards the
// connection's own setting comes back and the log is copied into the database on a thread
// (Connection::CheckpointInBackground). Without the log it does nothing.
class TCheckpointLater {
public:
    TCheckpointLater(db::Connection& conn, bool on) : m_conn(conn)
    {
        if (on)
            m_scope.emplace(conn, std::initializer_list<std::pair<const char*, qint64>>{{"wal_autocheckpoint", 0}});
    }
    ~TCheckpointLater()
    {
        if (!m_scope || !m_scope->Lowered())
            return;
        m_scope.reset();
        try {
            m_conn.CheckpointInBackground();
        } catch (...) {
            // no thread: the next commit's own checkpoint copies the log
        }
    }
    TCheckpointLater(const TCheckpointLater&) = delete;
    TCheckpointLater& operator=(const TCheckpointLater&) = delete;

private:
    db::Connection& m_conn;
    std::optional<db::TWalSettingsScope> m_scope;
};
} // namespace

// ------------------------------------------------------------------ commits

// ------------------------------------------------------------------ locks

TLockOwner TLockOwner::Parse(const QString& lockedBy)
{
    TLockOwner o;
    const QString v = lockedBy.trimmed();
    const qsizetype at = v.lastIndexOf(QLatin1Char('@'));
    if (at < 0) {
        o.user = v;
        return o;
    }
    o.user = v.left(at);
    const QStringList rest = v.mid(at + 1).split(QLatin1Char(':'));
    if (rest.size() != 3 && rest.size() != 5) {
        o.host = rest.value(0);
        return o;
    }
    bool okPid = false, okInst = false;
    o.pid = rest[1].toLongLong(&okPid);
    o.instance = rest[2].toULongLong(&okInst);
    o.host = rest[0];
    if (rest.size() == 5) {
        o.start = rest[3];
        o.time = rest[4];
    }
    o.complete = okPid && okInst && o.pid > 0;
    return o;
}

QString TLockOwner::Text() const
{
    return user + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(pid) + QLatin1Char(':') +
           QString::number(instance) + QLatin1Char(':') + start + QLatin1Char(':') + time;
}

TRecipientListStore::TRecipientListStore(db::Connection& conn, IListPrompts* prompts)
    : m_conn(conn), m_prompts(prompts), m_dataSet(std::make_unique<db::TExtADODataSet>(&conn))
{
    m_dataSet->SetParamCheck(false);
}

TRecipientListStore::~TRecipientListStore()
{
    m_insert.reset();
    if (m_runMarkFd >= 0) {
        QFile::remove(m_runMarkFolder + QStringLiteral("/run-") + QString::number(Instance));
        ::close(m_runMarkFd);
    }
}

namespace {
// The folder of the runs' marks of a database file.
QString RunMarkFolder(const QString& databaseFile) { return databaseFile + QStringLiteral(".runs"); }
} // namespace

void TRecipientListStore::MarkRunAlive(const QString& databaseFile)
{
    if (m_runMarkFd >= 0 || databaseFile.isEmpty())
        return;
    const QString folder = RunMarkFolder(databaseFile);
    if (!QDir().mkpath(folder))
        return;
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/run-") + QString::number(Instance));
    // Another run may be removing the mark as a left-over between our open and our lock: the
    // mark counts once it is locked and still the file of that name.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            m_runMarkFd = fd;
            m_runMarkFolder = folder;
            // The mark names the run, so that what it leaves behind can be given back to its user.
            const QByteArray owner = LockText().toUtf8();
            if (::ftruncate(fd, 0) == 0)
                [[maybe_unused]] const auto n = ::pwrite(fd, owner.constData(), size_t(owner.size()), 0);
            return;
        }
        ::close(fd);
        QThread::usleep(200);
    }
}

namespace {
// Removes a run's mark when no run holds it; true when the run is gone (its mark removed or
// missing). The mark is removed while it is locked, so a run that opens it just then sees that
// its file is gone and makes a new one.
bool RemoveMarkOfGoneRun(const QString& mark, QString* owner = nullptr)
{
    const QByteArray path = QFile::encodeName(mark);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (gone) {
        if (owner) {
            char buffer[1024];
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
            *owner = n > 0 ? QString::fromUtf8(buffer, n) : QString();
        }
        ::unlink(path.constData());
    }
    ::close(fd);
    return gone;
}

// The number of a table named <prefix><digits> (the prefix in any letter case), else empty.
// Read by hand: this runs at every start, where a regular expression would bring the
// expression library's code in for a few table names.
QString NumberAfter(const QString& table, QLatin1StringView prefix)
{
    if (table.size() <= prefix.size() || !table.startsWith(prefix, Qt::CaseInsensitive))
        return QString();
    for (qsizetype i = prefix.size(); i < table.size(); ++i)
        if (table[i] < u'0' || table[i] > u'9')
            return QString();
    return table.mid(prefix.size());
}

// The run marks in a folder (run-*, in any letter case as the folder's name filter had them). A
// name filter would be matched by a regular expression, which this start-up path avoids.
QStringList RunMarkNames(const QString& folder, QDir::Filters filters)
{
    QStringList names = QDir(folder).entryList(filters);
    names.removeIf([](const QString& name) { return !name.startsWith(QLatin1StringView("run-"), Qt::CaseInsensitive); });
    return names;
}
} // namespace

QStringList TRecipientListStore::RemoveOrphanTables()
{
    QStringList removed;
    if (!m_conn.Connected())
        return removed;
    const QString folder = RunMarkFolder(m_conn.FileName());
    for (const QString& table : m_conn.TableNames()) {
        if (const QString run = NumberAfter(table, QLatin1StringView("temp")); !run.isEmpty()) {
            if (table == TEMP || m_runMarkFd < 0)
                continue; // without a mark of our own, the marks of others cannot be trusted
            QString owner;
            if (!RemoveMarkOfGoneRun(folder + QStringLiteral("/run-") + run, &owner))
                continue;
            try {
                // Rows a run left behind without setting them aside (it was killed, its display
                // went away) are the user's work: kept for the offer, never dropped unasked.
                if (KeepOrphanList && KeepOrphanList(table, owner))
                    continue;
                DropTableIfExists(table);
                removed << table;
            } catch (const db::EDatabaseError&) {
            }
        } else if (const QString list = NumberAfter(table, QLatin1StringView("Backup_RL")); !list.isEmpty()) {
            const QVariant lock = m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                    .arg(QuoteName("LockedBy"), QuoteName(kLists), QuoteName("ID")),
                                                {list.toInt()});
            if (!lock.toString().trimmed().isEmpty())
                continue; // a list in use, or one whose recovery is offered when it is opened
            try {
                DropTableIfExists(table);
                removed << table;
            } catch (const db::EDatabaseError&) {
            }
        }
    }
    // The marks of runs that are gone and left no table behind.
    if (m_runMarkFd >= 0) {
        const QString own = QStringLiteral("run-") + QString::number(Instance);
        for (const QString& name : RunMarkNames(folder, QDir::Files | QDir::Hidden | QDir::System))
            if (name != own)
                RemoveMarkOfGoneRun(folder + QLatin1Char('/') + name);
    }
    return removed;
}

bool TRecipientListStore::OthersOnDatabase() const
{
    const QString file = m_conn.FileName();
    if (file.isEmpty())
        return false;
    if (db::Connection::OpenInProcess(file) > 1)
        return true;
    // Another run holds its mark for as long as it runs: a mark that cannot be locked is held.
    const QString ownName = m_runMarkFd >= 0 ? QStringLiteral("run-") + QString::number(Instance) : QString();
    const QDir folder(RunMarkFolder(file));
    for (const QString& name : RunMarkNames(folder.path(), QDir::Files)) {
        if (name == ownName)
            continue;
        const int fd = ::open(QFile::encodeName(folder.filePath(name)).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        ::close(fd);
        if (held)
            return true;
    }
    return false;
}

QString TRecipientListStore::UserName() { return core::GetWindowsUserName(); }

QString TRecipientListStore::HostName() { return QSysInfo::machineHostName(); }

QString TRecipientListStore::ProcessStart(qint64 pid)
{
    // Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot; with the boot's id
    // it names one process for good.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state is field 3, start time field 22.
    if (fields.size() < 20)
        return {};
    static const QString boot = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()).remove(QLatin1Char('-')).left(12)
                                           : QString();
    }();
    return boot + QLatin1Char('.') + QString::fromLatin1(fields[19]);
}

QString TRecipientListStore::LockText() const
{
    // Fixed for the process, so the lock this run wrote is recognised as its own (a forked
    // child is a process of its own).
    static qint64 forPid = 0;
    static QString start, time;
    if (forPid != qint64(::getpid())) {
        forPid = qint64(::getpid());
        start = ProcessStart(forPid);
        time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
    }
    TLockOwner o;
    o.user = UserName();
    o.host = HostName();
    o.pid = qint64(::getpid());
    o.instance = Instance;
    o.start = start;
    o.time = time;
    return o.Text();
}

QString TRecipientListStore::LockUser(const QString& lockedBy) { return TLockOwner::Parse(lockedBy).user; }

bool TRecipientListStore::IsStaleLock(const QString& lockedBy) const
{
    const TLockOwner o = TLockOwner::Parse(lockedBy);
    if (!o.complete || o.user != UserName() || o.host != HostName())
        return false;
    if (o.pid == qint64(::getpid()))
        return o.instance != Instance;
    if (::kill(pid_t(o.pid), 0) != 0 && errno == ESRCH)
        return true;
    // The process id runs again: the same process only when it started at the same time.
    if (!o.start.isEmpty()) {
        const QString now = ProcessStart(o.pid);
        return !now.isEmpty() && now != o.start;
    }
    return false;
}

bool TRecipientListStore::CanTakeOverLock(const QString& lockedBy) const
{
    const TLockOwner o = TLockOwner::Parse(lockedBy);
    if (o.user != UserName() || IsStaleLock(lockedBy))
        return false;
    if (!o.complete)
        return true; // a bare name or a form this program cannot read
    if (o.host != HostName())
        return true;
    return o.start.isEmpty(); // an older run's lock whose process id runs: not to be told apart
}

void TRecipientListStore::Message(const QString& text)
{
    if (m_prompts)
        m_prompts->Message(text);
}

TAnswer TRecipientListStore::Ask(const QString& text, TAskButtons buttons)
{
    if (!m_prompts)
        return TAnswer::Cancel;
    return m_prompts->Ask(text, buttons);
}

// ------------------------------------------------------------------ tables

QString TRecipientListStore::TextColumnDef(const QString& column)
{
    return QuoteName(column) + QStringLiteral(" TEXT(255) COLLATE NOCASE");
}

void TRecipientListStore::AddTextColumn(const QString& table, const QString& column)
{
    m_conn.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(QuoteName(table), TextColumnDef(column)));
}

void TRecipientListStore::EnsureEmailIndex(const QString& table)
{
    // The column compares ignoring case, so the index does too.
    m_conn.Execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                       .arg(QuoteName(table + QStringLiteral("_Email")), QuoteName(table), QuoteName("Email")));
}

bool TRecipientListStore::ListExists(const QString& name)
{
    return GetListID(name) >= 0;
}

int TRecipientListStore::GetListID(const QString& name)
{
    const QVariant id = m_conn.Scalar(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1").arg(QuoteName("ID"), QuoteName(kLists), QuoteName("Name")),
        {name});
    return id.isNull() ? -1 : id.toInt();
}

QString TRecipientListStore::CreateListEntry(const QString& name)
{
    if (name == TEMP || ListExists(name))
        return name;
    m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(QuoteName(kLists), QuoteName("Name")), {name});
    return QStringLiteral("RL") + QString::number(m_conn.LastInsertId());
}

QString TRecipientListStore::CreateListTable(const QString& name)
{
    db::Transaction trans(m_conn);
    const QString table = CreateListEntry(name);
    m_conn.Execute(QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT, %3 SMALLINT DEFAULT 0, %4, %5, %6)")
                       .arg(QuoteName(table), QuoteName("_ID"), QuoteName("Status"), TextColumnDef("Email"),
                            TextColumnDef("Last Name"), TextColumnDef("First Name")));
    EnsureEmailIndex(table);
    trans.Commit();
    return table;
}

QString TRecipientListStore::CreateListTableWithColumns(const QString& name, const QStringList& columns)
{
    db::Transaction trans(m_conn);
    const QString table = CreateListTable(name);
    QStringList existing = FixedColumns;
    for (const QString& c : columns) {
        const QString problem = ColumnNameProblem(c, existing);
        if (!problem.isEmpty())
            throw db::EDatabaseError(ColumnRefusal(problem));
        AddTextColumn(table, c.trimmed());
        existing << c.trimmed();
    }
    trans.Commit();
    return table;
}

QString BackupTableName(const QString& table) { return QStringLiteral("Backup_") + table; }

void TRecipientListStore::CopyTable(const QString& source, const QString& target, bool keepIds)
{
    const QStringList sourceColumns = m_conn.ColumnNames(source);
    QStringList defs, columns;
    bool hasId = false;
    for (const QString& c : sourceColumns) {
        if (SameName(c, "_ID")) {
            hasId = true;
            continue;
        }
        columns << QuoteName(c);
        defs << (SameName(c, "Status") ? QuoteName(c) + QStringLiteral(" SMALLINT DEFAULT 0") : TextColumnDef(c));
    }
    defs << QuoteName("_ID") + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString create = QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteName(target), defs.join(", "));
    if (sourceColumns.isEmpty())
        throw db::EDatabaseError(QStringLiteral("no such table: %1 - CommandText:%2").arg(source, create));
    if (keepIds && hasId)
        columns << QuoteName("_ID");
    const QString list = columns.join(',');
    QString copy = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(QuoteName(target), list, QuoteName(source));
    if (hasId)
        copy += QStringLiteral(" ORDER BY ") + QuoteName("_ID");

    db::Transaction trans(m_conn);
    for (const QString& sql : {create, copy}) {
        try {
            m_conn.Execute(sql);
        } catch (const db::EDatabaseError& e) {
            // A failed copy names the tables involved.
            throw db::EDatabaseError(e.message() + QStringLiteral(" - CommandText:") + sql, e.code());
        }
    }
    if (m_conn.ColumnNames(target).contains(QStringLiteral("Email"), Qt::CaseInsensitive))
        EnsureEmailIndex(target);
    trans.Commit();
}

void TRecipientListStore::DropTableIfExists(const QString& table)
{
    m_conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(table));
}

// ------------------------------------------------------------------ list names

QStringList TRecipientListStore::GetListNames()
{
    QStringList names;
    const auto rows = m_conn.Select(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3, %4")
                                        .arg(QuoteName("Name"), QuoteName(kLists), QuoteName("LastUsedDate"), QuoteName("ID")));
    for (const QVariantList& r : rows)
        names << r.value(0).toString();
    return names;
}

QString TRecipientListStore::ListNameToTable(const QString& name)
{
    if (name == TEMP)
        return TEMP;
    const int id = GetListID(name);
    return id < 0 ? QString() : QStringLiteral("RL") + QString::number(id);
}

bool TRecipientListStore::GetLockedBy(const QString& name, QString& lockedBy)
{
    const int id = GetListID(name);
    lockedBy = id < 0 ? QString() : ReadLock(id);
    return !lockedBy.isEmpty();
}

bool TRecipientListStore::IsLocked(const QString& name)
{
    QString dummy;
    return GetLockedBy(name, dummy);
}

QString TRecipientListStore::ReadLock(int id)
{
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("LockedBy"), QuoteName(kLists), QuoteName("ID")),
                         {id})
        .toString()
        .trimmed();
}

QString TRecipientListStore::ListNameOfId(int id)
{
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("Name"), QuoteName(kLists), QuoteName("ID")),
                         {id})
        .toString();
}

// ------------------------------------------------------------------ the open list

void TRecipientListStore::SetStatement()
{
    // Rows of equal sort values (and an unsorted list) stay in the order they were added; without
    // that the database may walk the Email index.
    const QString key = QuoteName("_ID");
    m_dataSet->SetCommandText(QStringLiteral("SELECT * FROM ") + QuoteName(m_table) +
                              (m_sortField.isEmpty() ? QStringLiteral(" ORDER BY ") + key : OrderClause() + QStringLiteral(", ") + key));
}

QString TRecipientListStore::OrderClause() const
{
    if (m_sortField.isEmpty())
        return {};
    return QStringLiteral(" ORDER BY ") + QuoteName(m_sortField) + QStringLiteral(" COLLATE ") +
           QLatin1String(db::kLocaleCollation) + (m_sortDesc ? QStringLiteral(" DESC") : QString());
}

void TRecipientListStore::OpenList(const QString& nameOrTable)
{
    if (nameOrTable.isEmpty())
        return;
    const QString table = nameOrTable.startsWith(QLatin1String("RL")) ? nameOrTable : ListNameToTable(nameOrTable);
    if (table.isEmpty() || !m_conn.TableExists(table))
        throw db::EDatabaseError(QStringLiteral("no such table: %1").arg(table.isEmpty() ? nameOrTable : table));
    m_insert.reset();
    m_dataSet->Close();
    m_table = table;
    m_sortField.clear();
    m_sortDesc = false;
    EnsureEmailIndex(table);
    SetStatement();
    m_dataSet->Open();
    PrepareInsertCommand();
}

void TRecipientListStore::ReopenAfterFailure()
{
    if (m_table.isEmpty() || !m_conn.TableExists(m_table))
        return;
    try {
        if (!m_dataSet->Active()) {
            SetStatement();
            m_dataSet->Open();
        }
        PrepareInsertCommand();
    } catch (const db::EDatabaseError&) {
        // the caller reports the first error
    }
}

void TRecipientListStore::Requery()
{
    if (m_table.isEmpty())
        return;
    const db::TBookmark bm = m_dataSet->Active() ? m_dataSet->GetBookmark() : db::TBookmark();
    const qint64 filledRows = std::exchange(m_bulkFilledRows, -1), filledVersion = std::exchange(m_bulkFilledVersion, -1);
    if (std::exchange(m_bulkFilled, QString()) == m_table && m_sortField.isEmpty()) {
        // After a bulk the list is usually one unbroken run of keys (a new list, rows only
        // added): then the snapshot, in key order, is that run and need not be read. The ends
        // of the run are looked up in the key's tree (one aggregate each; together SQLite would
        // read the whole table). The number of rows is the bulk's own when it filled an empty
        // list and nobody else has written since (data_version unchanged); otherwise counted.
        try {
            const QString table = QuoteName(m_table), key = QuoteName("_ID");
            const qint64 first = m_conn.Scalar(QStringLiteral("SELECT min(%1) FROM %2").arg(key, table)).toLongLong();
            const qint64 last = m_conn.Scalar(QStringLiteral("SELECT max(%1) FROM %2").arg(key, table)).toLongLong();
            qint64 count = -1;
            if (filledRows >= 0 && filledVersion >= 0 && m_conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong() == filledVersion)
                count = filledRows;
            else if (last >= first)
                count = m_conn.Scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong();
            if (count > 0 && last - first + 1 == count) {
                std::vector<qint64> keys(static_cast<size_t>(count));
                std::iota(keys.begin(), keys.end(), first);
                m_dataSet->SetKnownKeys(std::move(keys));
            }
        } catch (const db::EDatabaseError&) {
            // the snapshot reads them
        }
    }
    m_dataSet->Requery();
    if (!bm.isEmpty() && m_dataSet->BookmarkValid(bm)) {
        try {
            m_dataSet->GotoBookmark(bm);
        } catch (const db::EDatabaseError&) {
        }
    }
}

void TRecipientListStore::CloseList()
{
    if (m_table.isEmpty())
        return;
    m_insert.reset();
    try {
        m_dataSet->Cancel();
    } catch (...) {
    }
    m_dataSet->Close();
    const QString table = m_table;
    m_table.clear();
    try {
        if (table == TEMP) {
            // The unsaved list goes with the run: its drop need not wait for the disk (the log is
            // synced by the next checkpoint, at the latest when the database closes; a drop lost
            // to a crash leaves a table the next start removes as another gone run's).
            db::TSyncScope lazy(m_conn);
            DropTableIfExists(TEMP);
        } else {
            // Only this run's own lock is released; lock and backup go in one commit.
            db::Transaction trans(m_conn);
            m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = '' WHERE %3 = ? AND %2 = ?")
                               .arg(QuoteName(kLists), QuoteName("LockedBy"), QuoteName("ID")),
                           {table.mid(2).toInt(), LockText()});
            DropTableIfExists(QStringLiteral("Backup_") + table);
            trans.Commit();
        }
    } catch (const db::EDatabaseError&) {
        // cleaning up only
    }
}

void TRecipientListStore::ForgetOpenList()
{
    m_insert.reset();
    m_dataSet->Close();
    m_table.clear();
}

QString TRecipientListStore::OpenListName()
{
    if (m_table.isEmpty() || IsUnsavedOpen() || !m_table.startsWith(QLatin1String("RL")))
        return {};
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("Name"), QuoteName(kLists), QuoteName("ID")),
                         {m_table.mid(2).toInt()})
        .toString();
}

qint64 TRecipientListStore::RowCount()
{
    if (m_table.isEmpty())
        return 0;
    return m_conn.Scalar(QStringLiteral("SELECT count(*) FROM ") + QuoteName(m_table)).toLongLong();
}

bool TRecipientListStore::PostPendingEdit()
{
    const auto state = m_dataSet->State();
    if (state != db::dsEdit && state != db::dsInsert)
        return true;
    for (;;) {
        try {
            m_dataSet->Post();
            return true;
        } catch (const db::EDatabaseError& e) {
            // Another program holds the database: asked whether to try again; the edit stays
            // pending either way until it is written.
            // Leaving the grid posts more than once (the page, then the grid's focus, which the
            // window system may report later): while the question is open, and for a second
            // after "Abbrechen", it is not asked again.
            if (e.IsBusy()) {
                // (Also while the application asks about another action that met the busy database.)
                if (m_askingBusy || *m_busyDeclined || platform::BusyQuestionOpen())
                    return false;
                m_askingBusy = true;
                const bool retry = platform::AskRetryBusy(e.message());
                m_askingBusy = false;
                if (retry)
                    continue;
                *m_busyDeclined = true;
                QTimer::singleShot(1000, QCoreApplication::instance(), [declined = m_busyDeclined] { *declined = false; });
                return false;
            }
            ShowFailure(QStringLiteral("Die Änderung wurde nicht gespeichert."), e);
            return false;
        }
    }
}

void TRecipientListStore::ShowFailure(const QString& lead, const db::EDatabaseError& error)
{
    if (!error.IsKnown())
        Message(error.message());
    else if (m_prompts)
        m_prompts->KnownError(db::FailureText(lead, error));
}

// ------------------------------------------------------------------ columns

QStringList TRecipientListStore::GetFieldNames() const
{
    if (m_dataSet->Active())
        return m_dataSet->FieldNames();
    return m_table.isEmpty() ? QStringList() : m_conn.ColumnNames(m_table);
}

QStringList TRecipientListStore::ImportColumns() const
{
    QStringList result;
    for (const QString& f : GetFieldNames())
        if (!f.startsWith(QLatin1Char('_')) && !SameName(f, "Status"))
            result << f;
    return result;
}

bool TRecipientListStore::IsFixedColumn(const QString& name)
{
    return FixedColumns.contains(name.trimmed(), Qt::CaseInsensitive) || name.trimmed().startsWith(QLatin1Char('_'));
}

QString TRecipientListStore::ColumnNameProblem(const QString& name) const
{
    return ColumnNameProblem(name, GetFieldNames());
}

QString TRecipientListStore::ColumnNameProblem(const QString& name, const QStringList& existing) const
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return QStringLiteral("Der Name ist leer.");
    if (n.startsWith(QLatin1Char('_')))
        return QStringLiteral("Der Name darf nicht mit \"_\" beginnen.");
    if (FixedColumns.contains(n, Qt::CaseInsensitive))
        return QStringLiteral("\"%1\" ist eine feste Spalte der Liste.").arg(n);
    if (n.contains(QLatin1Char('`')))
        return QStringLiteral("Der Name darf kein \"`\" enthalten.");
    // The list file separates its values with ";" and its rows with line breaks.
    if (n.contains(QLatin1Char(';')))
        return QStringLiteral("Der Name darf kein \";\" enthalten.");
    if (n.contains(QLatin1Char('\r')) || n.contains(QLatin1Char('\n')))
        return QStringLiteral("Der Name darf keinen Zeilenumbruch enthalten.");
    if (existing.contains(n, Qt::CaseInsensitive))
        return QStringLiteral("Eine Spalte \"%1\" gibt es bereits.").arg(n);
    return {};
}

QString TRecipientListStore::ColumnRefusal(const QString& reason)
{
    return QStringLiteral("Diese Spalte konnte nicht erstellt werden. (") + reason + QLatin1Char(')');
}

bool TRecipientListStore::AddColumn(const QString& name)
{
    if (m_table.isEmpty())
        return false;
    const QString problem = ColumnNameProblem(name);
    if (!problem.isEmpty()) {
        Message(ColumnRefusal(problem));
        return false;
    }
    try {
        m_insert.reset();
        ExecuteChange(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(QuoteName(m_table), TextColumnDef(name.trimmed())));
    } catch (const db::EDatabaseError& e) {
        Message(ColumnRefusal(e.message()));
        PrepareInsertCommand();
        return false;
    }
    return true;
}

bool TRecipientListStore::RenameColumn(const QString& oldName, const QString& newName)
{
    if (m_table.isEmpty())
        return false;
    if (IsFixedColumn(oldName)) {
        Message(QStringLiteral("Die Spalten E-Mail, First Name und Last Name können nicht umbenannt werden."));
        return false;
    }
    const QString problem = ColumnNameProblem(newName);
    if (!problem.isEmpty()) {
        Message(ColumnRefusal(problem));
        return false;
    }
    const QString from = oldName.trimmed(), to = newName.trimmed();
    m_insert.reset();
    m_dataSet->Close();
    try {
        db::Transaction trans(m_conn);
        try {
            AddTextColumn(m_table, to);
        } catch (const db::EDatabaseError& e) {
            // A failed add stops the rename.
            Message(ColumnRefusal(e.message()));
            ReopenAfterFailure();
            return false;
        }
        m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = %3").arg(QuoteName(m_table), QuoteName(to), QuoteName(from)));
        m_conn.Execute(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(QuoteName(m_table), QuoteName(from)));
        trans.Commit();
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    if (SameName(m_sortField, from))
        m_sortField = to;
    SetStatement();
    Requery();
    PrepareInsertCommand();
    return true;
}

bool TRecipientListStore::DropColumn(const QString& name)
{
    if (m_table.isEmpty())
        return false;
    if (IsFixedColumn(name)) {
        Message(QStringLiteral("Die Spalten E-Mail, First Name und Last Name können nicht umbenannt werden."));
        return false;
    }
    m_insert.reset();
    if (SameName(m_sortField, name.trimmed())) {
        m_sortField.clear();
        m_sortDesc = false;
        m_dataSet->Close();
        SetStatement();
    }
    try {
        ExecuteChange(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(QuoteName(m_table), QuoteName(name.trimmed())));
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    return true;
}

// ------------------------------------------------------------------ rows

void TRecipientListStore::PrepareInsertCommand()
{
    // Rows held back go in before the list changes further.
    InsertHeldRows();
    ++m_insertGeneration;
    m_insert.reset();
    m_insertColumns.clear();
    m_statusColumn = -1;
    if (m_table.isEmpty())
        return;
    QStringList quoted, params;
    for (const QString& c : m_conn.ColumnNames(m_table)) {
        if (c.startsWith(QLatin1Char('_')))
            continue;
        if (SameName(c, "Status"))
            m_statusColumn = int(m_insertColumns.size());
        m_insertColumns << c;
        quoted << QuoteName(c);
        params << QStringLiteral("?");
    }
    m_insert = std::make_unique<db::Statement>(
        m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(QuoteName(m_table), quoted.join(','), params.join(',')));
}

bool TRecipientListStore::InsertRow(const QStringList& values, QString* error)
{
    if (!m_insert)
        PrepareInsertCommand();
    if (!m_insert)
        throw db::EDatabaseError(QStringLiteral("Es ist keine Empfängerliste geöffnet."));
    if (values.size() > m_insertColumns.size())
        throw db::EDatabaseError(QStringLiteral("Die Zeile hat %1 Werte, die Liste aber nur %2 Spalten.")
                                     .arg(values.size())
                                     .arg(m_insertColumns.size()));
    auto rowMessage = [&values] {
        return QStringLiteral("Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"") + values.value(0) +
               QLatin1Char('\'');
    };
    // Status as a number, every other value as UTF-8 text (missing values are empty).
    int status = 0;
    if (m_statusColumn >= 0) {
        const QString t = values.value(m_statusColumn).trimmed();
        if (t == QLatin1String("1") || t == QLatin1String("2")) {
            status = t.toInt();
        } else if (!t.isEmpty() && t != QLatin1String("0")) {
            if (error)
                *error = rowMessage();
            return false;
        }
    }
    // The row's UTF-8 texts go into one buffer that lives until the row is stored, so the
    // statement binds them without copies. In a bulk whose caller takes refused rows later, the
    // row waits there for the next rows and goes in with them.
    const bool held = m_bulkDepth > 0 && m_onRefusedRow;
    if (held && m_heldGeneration != m_insertGeneration) {
        // The rows held so far belong to the columns as they were.
        InsertHeldRows();
        m_heldOne = std::make_unique<db::Statement>(m_conn, m_insert->Sql());
        m_heldMany.reset();
        m_heldTable = m_table;
        m_heldColumns = m_insertColumns;
        m_heldStatusColumn = m_statusColumn;
        m_heldGeneration = m_insertGeneration;
    }
    QByteArray& text = held ? m_heldText : m_insertText;
    QList<qsizetype>& ends = held ? m_heldEnds : m_insertEnds;
    if (!held) {
        text.resize(0);   // keeps its room for the next rows
        ends.resize(0);
    }
    const qsizetype columns = m_insertColumns.size();
    for (qsizetype i = 0; i < columns; ++i) {
        if (i != m_statusColumn && i < values.size()) {
            const QString& v = values[i];
            const qsizetype at = text.size();
            text.resize(at + m_insertEncoder.requiredSpace(v.size()));
            char* const out = text.data() + at;
            text.resize(at + (m_insertEncoder.appendToBuffer(out, v) - out));
        }
        ends.append(text.size());
    }
    if (held) {
        m_heldStatus.append(status);
        if (m_heldStatus.size() >= HeldRowsMax())
            InsertHeldRows();
        BulkPiece();
        return true;
    }
    try {
        BindRow(*m_insert, 0, m_insertColumns.size(), m_statusColumn, text.constData(), ends.constData(), 0, status);
        m_insert->Step();
        m_insert->Reset();
    } catch (const db::EDatabaseError& e) {
        try {
            m_insert->Reset();
        } catch (const db::EDatabaseError&) {
        }
        // The disk full, the file read-only or held by another program: no further row can go
        // in either, so the caller's bulk ends here; only a row the database refuses for its
        // own values is named as a row.
        if (e.IsKnown())
            throw;
        if (error)
            *error = rowMessage();
        BulkPiece();
        return false;
    }
    BulkPiece();
    return true;
}

void TRecipientListStore::BindRow(db::Statement& st, int first, qsizetype columns, int statusColumn, const char* text,
                                  const qsizetype* ends, qsizetype from, int status)
{
    for (qsizetype i = 0; i < columns; ++i) {
        if (i == statusColumn)
            st.Bind(first + int(i) + 1, status);
        else
            st.BindUtf8(first + int(i) + 1, QByteArrayView(text + from, ends[i] - from), false);
        from = ends[i];
    }
}

int TRecipientListStore::HeldRowsMax() const
{
    // One statement inserts this many rows; SQLite's oldest limit of parameters is 999.
    return int(std::clamp<qsizetype>(900 / std::max<qsizetype>(1, m_heldColumns.size()), 1, 32));
}

void TRecipientListStore::InsertHeldRows()
{
    const qsizetype rows = m_heldStatus.size();
    if (rows == 0)
        return;
    const qsizetype columns = m_heldColumns.size();
    const char* const text = m_heldText.constData();
    const qsizetype* const ends = m_heldEnds.constData();
    auto from = [&](qsizetype row) { return row == 0 ? qsizetype(0) : ends[row * columns - 1]; };
    // The rows are let go however this ends, so none goes in twice.
    struct Clear {
        TRecipientListStore& s;
        ~Clear()
        {
            s.m_heldText.resize(0);
            s.m_heldEnds.resize(0);
            s.m_heldStatus.resize(0);
        }
    } clear{*this};
    // A full batch goes in with one statement (the table's AUTOINCREMENT counter is then written
    // once for all its rows); the ids follow the order of the rows as with single inserts.
    if (rows == HeldRowsMax() && rows > 1) {
        try {
            if (!m_heldMany) {
                QStringList quoted;
                for (const QString& c : std::as_const(m_heldColumns))
                    quoted << QuoteName(c);
                const QString one = QLatin1Char('(') + QStringList(columns, QStringLiteral("?")).join(',') + QLatin1Char(')');
                m_heldMany = std::make_unique<db::Statement>(
                    m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                                .arg(QuoteName(m_heldTable), quoted.join(','), QStringList(rows, one).join(',')));
            }
            for (qsizetype r = 0; r < rows; ++r)
                BindRow(*m_heldMany, int(r * columns), columns, m_heldStatusColumn, text, ends + r * columns, from(r),
                        m_heldStatus[r]);
            m_heldMany->Step();
            m_heldMany->Reset();
            return;
        } catch (const db::EDatabaseError& e) {
            // Nothing of the batch went in: each row is tried by itself, so only the refused
            // ones are lost. A failure of the database itself ends the bulk instead.
            if (m_heldMany) {
                try {
                    m_heldMany->Reset();
                } catch (const db::EDatabaseError&) {
                }
            }
            if (e.IsKnown())
                throw;
        }
    }
    for (qsizetype r = 0; r < rows; ++r) {
        try {
            BindRow(*m_heldOne, 0, columns, m_heldStatusColumn, text, ends + r * columns, from(r), m_heldStatus[r]);
            m_heldOne->Step();
            m_heldOne->Reset();
        } catch (const db::EDatabaseError& e) {
            try {
                m_heldOne->Reset();
            } catch (const db::EDatabaseError&) {
            }
            if (e.IsKnown())
                throw;
            QStringList values;
            for (qsizetype i = 0; i < columns; ++i) {
                const qsizetype f = i == 0 ? from(r) : ends[r * columns + i - 1];
                values << (i == m_heldStatusColumn ? QString::number(m_heldStatus[r])
                                               : QString::fromUtf8(text + f, ends[r * columns + i] - f));
            }
            if (m_onRefusedRow)
                m_onRefusedRow(values);
        }
    }
}

bool TRecipientListStore::AddImportedRow(QStringList& row, QString* error)
{
    row.prepend(QStringLiteral("0"));
    return InsertRow(row, error);
}

bool TRecipientListStore::IsDuplicate(const QString& column, const QString& value)
{
    InsertHeldRows();
    RestoreEmailIndex();
    if (value.trimmed().isEmpty() || m_table.isEmpty())
        return false;
    // The column's index compares ASCII letters ignoring case. A value of ASCII letters is
    // looked up directly; for one with other letters, the rows that share its ASCII beginning
    // (found through the index) are compared with every letter's case folded.
    qsizetype ascii = 0;
    while (ascii < value.size() && value[ascii].unicode() < 0x80)
        ++ascii;
    if (ascii == value.size())
        return !m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1").arg(QuoteName(m_table), QuoteName(column)),
                              {value})
                    .isNull();
    // An ASCII letter followed by a combining mark (a decomposed "u" and diaeresis) is the "ü"
    // of another spelling: it is not part of the prefix.
    if (ascii > 0 && value[ascii].isMark())
        --ascii;
    const QString prefix = value.left(ascii);
    const QString folded = FoldCase(value);
    db::Statement st(m_conn, QStringLiteral("SELECT %2 FROM %1 WHERE %2 >= ?1 AND %2 < ?1 || char(1114111)")
                                 .arg(QuoteName(m_table), QuoteName(column)));
    st.Bind({prefix});
    while (st.Step())
        if (FoldCase(st.Column(0).toString()) == folded)
            return true;
    return false;
}

void TRecipientListStore::BeginBulkInsert(std::function<void(const QStringList& values)> onRefusedRow)
{
    if (m_bulkDepth == 0) {
        if (m_conn.TransactionLevel() == 0)
            BulkSettings(true);
        try {
            m_conn.BeginTrans();
        } catch (...) {
            // (Another program holds the database.) No bulk began: the next try starts afresh.
            BulkSettings(false);
            throw;
        }
        ++m_bulkDepth;
        m_onRefusedRow = std::move(onRefusedRow);
        m_bulkOpen = true;
        m_bulkBaseChanges = sqlite3_total_changes64(m_conn.Handle());
        m_bulkCommitted = 0;
        m_bulkLevel = m_conn.TransactionLevel();
        m_bulkPiece.start();
        m_bulkNextLook = 0;
        m_bulkStartChanges = -1;
        try {
            if (!m_table.isEmpty() && m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QuoteName(m_table))).isNull())
                m_bulkStartChanges = sqlite3_total_changes64(m_conn.Handle());
        } catch (const db::EDatabaseError&) {
        }
        try {
            m_bulkWal = m_conn.Scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        } catch (const db::EDatabaseError&) {
            m_bulkWal = false;
        }
        DeferEmailIndex();
    } else {
        ++m_bulkDepth;
    }
}

void TRecipientListStore::DeferEmailIndex()
{
    // Rows going into an empty list while nobody else is on the database (with the write-ahead
    // log, see BulkPiece): its Email index is built once at the end (sorted, each page written
    // once) instead of row by row, where every row touches another page of it and a big list
    // writes the same pages to the log again and again. The index is dropped in the bulk's first transaction only, so a bulk that never
    // commits leaves it in place; it comes back before anything looks through it (IsDuplicate),
    // before a piece is committed for others, and at the end of the bulk.
    if (m_table.isEmpty() || m_bulkLevel != 1 || !m_bulkOpen || !m_bulkWal || OthersOnDatabase())
        return;
    try {
        if (!m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QuoteName(m_table))).isNull())
            return;
        const QString index = m_table + QStringLiteral("_Email");
        if (m_conn.Scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"), {index}).isNull())
            return;
        m_conn.Execute(QStringLiteral("DROP INDEX %1").arg(QuoteName(index)));
        m_bulkDeferredIndex = m_table;
    } catch (const db::EDatabaseError&) {
        // The rows go in with the index as it is.
    }
}

void TRecipientListStore::RestoreEmailIndex()
{
    if (m_bulkDeferredIndex.isEmpty())
        return;
    InsertHeldRows();
    const QString table = m_bulkDeferredIndex;
    m_bulkDeferredIndex.clear();
    EnsureEmailIndex(table);
}

void TRecipientListStore::EndBulkInsert()
{
    if (m_bulkDepth == 0)
        return;
    if (--m_bulkDepth == 0) {
        struct Forget {
            std::function<void(const QStringList&)>& f;
            ~Forget() { f = nullptr; }
        } forget{m_onRefusedRow};
        // The connection's settings come back also when the last commit fails.
        struct Restore {
            TRecipientListStore& s;
            ~Restore() { s.BulkSettings(false); }
        } restore{*this};
        // The rows that went in before a failure are committed all the same; the first failure
        // is raised afterwards, so the caller can say how far the bulk came.
        std::exception_ptr failure;
        try {
            InsertHeldRows();
        } catch (...) {
            failure = std::current_exception();
        }
        if (m_bulkOpen) {
            try {
                RestoreEmailIndex();
            } catch (...) {
                // Without its index the list does not go in: the bulk's transaction is undone.
                m_bulkOpen = false;
                try {
                    m_conn.RollbackTrans();
                } catch (const db::EDatabaseError&) {
                }
                std::rethrow_exception(failure ? failure : std::current_exception());
            }
            m_bulkOpen = false;
            if (m_bulkWal) {
                // The log the bulk left is not copied into the database by this commit (SQLite
                // would, the log being long) but afterwards on a thread (BulkSettings).
                try {
                    const QVariant checkpoint = m_conn.Scalar(QStringLiteral("PRAGMA wal_autocheckpoint"));
                    if (checkpoint.toLongLong() > 0) {
                        m_conn.Scalar(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
                        if (m_bulkOldCheckpoint.isNull())
                            m_bulkOldCheckpoint = checkpoint;
                    }
                } catch (const db::EDatabaseError&) {
                }
            }
            try {
                m_conn.CommitTrans();
            } catch (...) {
                // A commit the database refused leaves nothing of this transaction.
                if (m_conn.TransactionLevel() >= m_bulkLevel) {
                    try {
                        m_conn.RollbackTrans();
                    } catch (const db::EDatabaseError&) {
                    }
                }
                std::rethrow_exception(failure ? failure : std::current_exception());
            }
            // Only inserts run in a bulk: its changes are its rows.
            m_bulkCommitted = sqlite3_total_changes64(m_conn.Handle()) - m_bulkBaseChanges;
            m_bulkFilled = m_table;
            m_bulkFilledRows = -1;
            m_bulkFilledVersion = -1;
            if (m_bulkStartChanges >= 0) {
                // Only inserts run on the connection in a bulk: its changes are the rows added
                // (a refused statement adds none). A count that is off fails the run test of
                // the next Requery, which then reads the keys.
                try {
                    m_bulkFilledVersion = m_conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
                    m_bulkFilledRows = sqlite3_total_changes64(m_conn.Handle()) - m_bulkStartChanges;
                } catch (const db::EDatabaseError&) {
                    m_bulkFilledVersion = -1;
                }
            }
        }
        if (failure) {
            m_bulkFilledRows = -1;
            m_bulkFilledVersion = -1;
            std::rethrow_exception(failure);
        }
    }
}

void TRecipientListStore::BulkSettings(bool on)
{
    // With the write-ahead log, a piece's commit need not wait for the disk: the log stays
    // consistent. The log is also copied into the database (and both synced) less often, every
    // BulkCheckpointPages rather than SQLite's 1000 pages. After the bulk the connection's own
    // settings come back (SQLite takes them only outside a transaction; one it refuses is tried
    // again after the next bulk) and the log is synced, so the bulk ends as durable as single
    // inserts would be; copying the log into the database (which writes and syncs every page
    // once more) is left to a thread, so the list is shown meanwhile.
    if (!on) {
        const bool changed = !m_bulkOldSync.isNull() || !m_bulkOldCheckpoint.isNull();
        for (auto [pragma, old] : {std::pair{"synchronous", &m_bulkOldSync}, std::pair{"wal_autocheckpoint", &m_bulkOldCheckpoint}}) {
            if (old->isNull())
                continue;
            try {
                m_conn.Scalar(QStringLiteral("PRAGMA %1 = %2").arg(QLatin1String(pragma)).arg(old->toLongLong()));
                *old = QVariant();
            } catch (const db::EDatabaseError&) {
            }
        }
        if (changed && m_conn.TransactionLevel() == 0) {
            try {
                m_conn.SyncLog();
            } catch (const db::EDatabaseError&) {
                // Not on the disk yet: the log is copied and synced here instead.
                try {
                    m_conn.Scalar(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                } catch (const db::EDatabaseError&) {
                }
            }
            m_conn.CheckpointInBackground();
        }
        return;
    }
    try {
        if (m_conn.Scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return;
        const QVariant sync = m_conn.Scalar(QStringLiteral("PRAGMA synchronous"));
        if (sync.toLongLong() > 1) {
            m_conn.Execute(QStringLiteral("PRAGMA synchronous = 1"));
            if (m_bulkOldSync.isNull())
                m_bulkOldSync = sync;
        }
        const QVariant checkpoint = m_conn.Scalar(QStringLiteral("PRAGMA wal_autocheckpoint"));
        if (checkpoint.toLongLong() > 0 && checkpoint.toLongLong() < BulkCheckpointPages) {
            m_conn.Scalar(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(BulkCheckpointPages));
            if (m_bulkOldCheckpoint.isNull())
                m_bulkOldCheckpoint = checkpoint;
        }
    } catch (const db::EDatabaseError&) {
        // The bulk runs with the settings it has.
    }
}

void TRecipientListStore::BulkPiece()
{
    // Other programs on the database wait while this one writes, and with the rollback journal
    // they cannot even read once the pages no longer fit the cache. A long bulk therefore ends
    // its transaction every BulkPieceMs and lets go of the lock for a moment, so their reads,
    // posts and sent marks go through in between. Only a bulk that began the transaction does;
    // inside someone else's transaction the rows stay in it.
    if (m_bulkDepth == 0 || m_bulkLevel != 1 || !m_bulkPiece.isValid())
        return;
    const qint64 elapsed = m_bulkPiece.elapsed();
    if (elapsed < BulkPieceMs || elapsed < m_bulkNextLook)
        return;
    // Alone on the database the bulk stays one transaction: every commit writes the pages the
    // piece changed (the Email index's all over the file) once more. Whether someone came is
    // looked at again every BulkLookMs. Not with the rollback journal: there a run starting
    // meanwhile could not even read the database to place its mark, and would wait for the end.
    if (m_bulkOpen && m_bulkWal && !OthersOnDatabase()) {
        m_bulkNextLook = elapsed + BulkLookMs;
        return;
    }
    m_bulkNextLook = 0;
    if (m_bulkOpen && m_conn.TransactionLevel() == 1)
        RestoreEmailIndex();
    if (m_bulkOpen) {
        if (m_conn.TransactionLevel() != 1)
            return;
        InsertHeldRows();
        try {
            m_conn.CommitTrans();
        } catch (const db::EDatabaseError& e) {
            // A reader holds the file: the transaction stays open and is committed later. Any
            // other failure (the disk full) ends the bulk; a transaction SQLite rolled back is
            // no longer the bulk's.
            if (m_conn.TransactionLevel() == 0)
                m_bulkOpen = false;
            if (!e.IsBusy())
                throw;
            m_bulkPiece.restart();
            return;
        }
        m_bulkCommitted = sqlite3_total_changes64(m_conn.Handle()) - m_bulkBaseChanges;
        m_bulkOpen = false;
        QThread::usleep(BulkGapUs);
    }
    try {
        m_conn.BeginTrans();
        m_bulkOpen = true;
    } catch (const db::EDatabaseError&) {
        // Another program writes: rows go in one at a time until the next piece begins.
    }
    m_bulkPiece.restart();
}

QString TRecipientListStore::BulkStopText(const QString& lead, qint64 stored, const std::exception& error)
{
    QString count;
    if (stored == 0)
        count = QStringLiteral("Es wurde kein Eintrag gespeichert.");
    else if (stored == 1)
        count = QStringLiteral("1 Eintrag wurde gespeichert, die übrigen nicht.");
    else if (stored > 1)
        count = QStringLiteral("%1 Einträge wurden gespeichert, die übrigen nicht.").arg(stored);
    // (stored < 0: the database could not even be read to count them.)
    return db::FailureText(count.isEmpty() ? lead : lead + QLatin1Char(' ') + count, error);
}

qint64 TRecipientListStore::DeleteRows(const QList<qint64>& ids)
{
    if (m_table.isEmpty() || ids.isEmpty())
        return 0;
    qint64 deleted = 0;
    std::optional<std::vector<qint64>> keys;
    const bool many = ids.size() > StatusBatchSize;
    {
        // In the connection's own page cache: a larger one (8 MiB) costs more in the fresh memory
        // it takes than it saves in pages written and read again, with either journal.
        // With the write-ahead log, the log of such a delete is long: the commit copies it into
        // the database after its own sync (SQLite checkpoints a log of more than 1000 pages in the
        // commit that makes it). The commit is as durable either way; the copy is left to a
        // thread of its own (CheckpointInBackground).
        TCheckpointLater later(m_conn, many);
        db::Transaction trans(m_conn);
        // One statement for each run of consecutive keys, in key order: no text of thousands of
        // keys to parse, and neighbouring rows deleted one after the other.
        std::vector<qint64> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        db::Statement range(m_conn, QStringLiteral("DELETE FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(QuoteName(m_table), QuoteName("_ID")));
        sqlite3_stmt* h = range.Handle();
        for (size_t from = 0, to; from < sorted.size(); from = to) {
            to = from + 1;
            while (to < sorted.size() && sorted[to] <= sorted[to - 1] + 1)
                ++to;
            sqlite3_bind_int64(h, 1, sorted[from]);
            sqlite3_bind_int64(h, 2, sorted[to - 1]);
            range.Step();
            deleted += sqlite3_changes64(m_conn.Handle());
            range.Reset();
        }
        keys = KeysLeft(sorted, deleted);
        trans.Commit();
    }
    if (keys)
        m_dataSet->SetKnownKeys(std::move(*keys));
    Requery();
    return deleted;
}

std::optional<std::vector<qint64>> TRecipientListStore::KeysLeft(std::vector<qint64> gone, qint64 deleted)
{
    // In the delete's transaction: the list's snapshot without these rows, when nothing else
    // changed the list since it was taken. Other connections: see KeysWithout. This one: every
    // row deleted was in the snapshot, the rows left are as many as its keys left, and the
    // highest key is the same (_ID only grows: a row added since would be higher).
    if (gone.size() < 2 || !m_dataSet->Active())
        return std::nullopt;
    try {
        std::sort(gone.begin(), gone.end());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        qint64 present = 0;
        std::optional<std::vector<qint64>> keys = m_dataSet->KeysWithout(gone, &present);
        if (!keys || present != deleted)
            return std::nullopt;
        const QString table = QuoteName(m_table);
        const QVariant highest = m_conn.Scalar(QStringLiteral("SELECT max(%1) FROM %2").arg(QuoteName("_ID"), table));
        const bool sameHighest = keys->empty() ? highest.isNull()
                                               : !highest.isNull() && highest.toLongLong() == *std::max_element(keys->begin(), keys->end());
        if (sameHighest && m_conn.Scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong() == qint64(keys->size()))
            return keys;
    } catch (const db::EDatabaseError&) {
    }
    return std::nullopt; // Requery reads them
}

void TRecipientListStore::ExecuteChange(const QString& sql, const QVariantList& params)
{
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    m_conn.Execute(sql, params);
    Requery();
    PrepareInsertCommand();
}

// ------------------------------------------------------------------ status

bool TRecipientListStore::SetStatusOfIds(const QList<qint64>& ids, int status)
{
    if (m_table.isEmpty() || ids.isEmpty() || status < 0 || status > 2)
        return false;
    if (m_prompts)
        m_prompts->Busy(true);
    bool ok = true;
    try {
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        db::Transaction trans(m_conn);
        for (qsizetype from = 0; from < ids.size(); from += StatusBatchSize) {
            const qsizetype n = std::min<qsizetype>(StatusBatchSize, ids.size() - from);
            m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 IN (%5)")
                               .arg(QuoteName(m_table), QuoteName("Status"), QString::number(status), QuoteName("_ID"),
                                    IdList(ids, from, n)));
        }
        trans.Commit();
    } catch (const db::EDatabaseError& e) {
        ok = false;
        ShowFailure(QStringLiteral("Der Status wurde nicht geändert."), e);
    }
    if (m_prompts)
        m_prompts->Busy(false);
    if (ok) {
        Requery();
    } else {
        // The failure is told; the list shows what it can (a full disk may not even let the
        // database undo the change on the next read).
        try {
            Requery();
        } catch (const db::EDatabaseError&) {
        }
    }
    return ok;
}

void TRecipientListStore::MarkAllSentAsUnsent()
{
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %2 = 1").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::MarkAllBlockedAsUnsent()
{
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %2 = 2").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::MarkAllAsBlocked()
{
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 2").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::RemoveEmptyAddresses()
{
    ExecuteChange(QStringLiteral("DELETE FROM %1 WHERE %2 IS NULL OR %2 = ''").arg(QuoteName(m_table), QuoteName("Email")));
}

int TRecipientListStore::RowsToSent()
{
    if (m_table.isEmpty())
        return 0;
    return m_conn.Scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 0").arg(QuoteName(m_table), QuoteName("Status")))
        .toInt();
}

// ------------------------------------------------------------------ order

void TRecipientListStore::SortByColumn(const QString& field)
{
    if (m_table.isEmpty() || field.isEmpty())
        return;
    if (SameName(field, m_sortField))
        m_sortDesc = !m_sortDesc;
    else
        m_sortDesc = false;
    m_sortField = field;
    m_dataSet->Close();
    SetStatement();
    m_dataSet->Open();
}

void TRecipientListStore::ApplyOrder(const QString& field, bool descending)
{
    if (m_table.isEmpty())
        return;
    if (!field.isEmpty() && !GetFieldNames().contains(field, Qt::CaseInsensitive))
        return; // the remembered field is gone
    m_sortField = field;
    m_sortDesc = !field.isEmpty() && descending;
    m_dataSet->Close();
    SetStatement();
    m_dataSet->Open();
}

// ------------------------------------------------------------------ cleaning

bool TRecipientListStore::IsValidAddress(const QString& email)
{
    return core::IsValidEmailAddress(email);
}

int TRecipientListStore::RemoveInvalidAddresses()
{
    if (m_table.isEmpty())
        return 0;
    if (m_prompts)
        m_prompts->Busy(true);
    QList<qint64> invalid;
    try {
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        db::Statement read(m_conn, QStringLiteral("SELECT %1, %2 FROM %3").arg(QuoteName("_ID"), QuoteName("Email"), QuoteName(m_table)));
        while (read.Step())
            if (!IsValidAddress(read.Column(1).toString()))
                invalid << read.Column(0).toLongLong();
    } catch (...) {
        if (m_prompts)
            m_prompts->Busy(false);
        throw;
    }
    try {
        DeleteRows(invalid);
    } catch (...) {
        if (m_prompts)
            m_prompts->Busy(false);
        Requery();
        throw;
    }
    if (m_prompts)
        m_prompts->Busy(false);
    return int(invalid.size());
}

bool TRecipientListStore::GotoNextInvalid()
{
    db::TExtADODataSet& ds = *m_dataSet;
    if (!ds.Active() || ds.IsEmpty())
        return true;
    ds.CheckBrowseMode();
    db::TField* email = ds.FieldByName(QStringLiteral("Email"));
    const int count = ds.RecordCount();
    const int start = std::max(1, ds.RecNo());
    ds.DisableControls();
    int found = -1;
    try {
        for (int step = 1; step <= count && found < 0; ++step) {
            const int recNo = (start - 1 + step) % count + 1;
            ds.SetRecNo(recNo);
            if (!IsValidAddress(email->AsString()))
                found = recNo;
        }
        if (found < 0)
            ds.SetRecNo(start);
    } catch (...) {
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    if (found >= 0)
        return true;
    if (m_prompts) {
        m_prompts->Beep();
        m_prompts->AlertMainWindow();
    }
    return false;
}

// ------------------------------------------------------------------ duplicates

QString NormalText(const QString& text)
{
    // Most names are ASCII, which no normal form changes.
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}

QString FoldCase(const QString& text) { return NormalText(text).toCaseFolded(); }

namespace {

// SQLite's trim() takes spaces only.
bool Blank(const char* text, int size)
{
    for (int i = 0; i < size; ++i)
        if (text[i] != ' ')
            return false;
    return true;
}

const QString kDuplicatesTable = QStringLiteral("qly_duplicates");

qint64 DataVersion(db::Connection& conn) { return conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong(); }

// The shown rows' places go to a temporary table of the connection, which the statement reads;
// the caller's transaction (if any) holds them. Notes the database's state for later.
void ShowDuplicates(db::Connection& conn, const QString& table, TDuplicateRows& result)
{
    const QString shownTable = QStringLiteral("temp.") + QuoteName(kDuplicatesTable);
    conn.Execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (Id INTEGER PRIMARY KEY, Place INTEGER)").arg(QuoteName(kDuplicatesTable)));
    conn.Execute(QStringLiteral("DELETE FROM %1").arg(shownTable));
    std::vector<std::pair<qint64, qint64>> byId; // _ID, place
    byId.reserve(result.shown.size());
    for (size_t i = 0; i < result.shown.size(); ++i)
        byId.emplace_back(result.shown[i], qint64(i));
    std::sort(byId.begin(), byId.end());
    db::Statement ins(conn, QStringLiteral("INSERT INTO %1 (Id, Place) VALUES (?1, ?2)").arg(shownTable));
    sqlite3_stmt* h = ins.Handle();
    for (const auto& [id, place] : byId) {
        sqlite3_bind_int64(h, 1, id);
        sqlite3_bind_int64(h, 2, place);
        ins.Step();
        ins.Reset();
    }
    result.rows = qint64(result.shown.size());
    result.dataVersion = DataVersion(conn);
    result.totalChanges = sqlite3_total_changes64(conn.Handle());
    const QString t = QuoteName(table), key = QuoteName("_ID");
    result.statement = QStringLiteral("SELECT * FROM %1 WHERE %2 IN (SELECT Id FROM %3) ORDER BY (SELECT Place FROM %3 WHERE Id = %1.%2)")
                           .arg(t, key, shownTable);
}

} // namespace

TDuplicateRows TRecipientListStore::FindDuplicates(db::Connection& conn, const QString& table)
{
    // One pass over the addresses in the order of the Email index (ASCII letters compared
    // ignoring case, equal ones by _ID), in one read transaction. Addresses of ASCII characters
    // only (nearly all) that are equal with every letter's case folded follow each other there:
    // their groups are taken as they pass, in the order a folded sort gives. The others are
    // gathered and grouped by their folded text afterwards; where that text is all ASCII (the
    // Kelvin sign folds to "k") the ASCII rows of the same address join them, looked up through
    // the index. The groups of both kinds are then merged in the order of their folded text.
    db::Transaction trans(conn);
    struct Ascii {
        std::vector<qint64> ids;     // the groups' _IDs one after the other
        std::vector<qint64> ends;    // where each group ends in ids
        std::vector<char> keys;      // each group's address with ASCII letters folded
        std::vector<quint32> keyEnds;
    } ascii;
    struct Other {
        QString key;
        qint64 id;
    };
    std::vector<Other> others;
    {
        db::Statement st(conn, QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %2, %1")
                                   .arg(QuoteName("_ID"), QuoteName("Email"), QuoteName(table)));
        sqlite3_stmt* h = st.Handle();
        std::string key, current;
        std::vector<qint64> run;
        const auto flush = [&] {
            if (run.size() > 1) {
                ascii.ids.insert(ascii.ids.end(), run.begin(), run.end());
                ascii.ends.push_back(qint64(ascii.ids.size()));
                ascii.keys.insert(ascii.keys.end(), current.begin(), current.end());
                ascii.keyEnds.push_back(quint32(ascii.keys.size()));
            }
            run.clear();
        };
        while (st.Step()) {
            const char* email = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
            const int size = sqlite3_column_bytes(h, 1);
            if (!email || Blank(email, size))
                continue;
            const qint64 id = sqlite3_column_int64(h, 0);
            key.resize(size_t(size));
            bool plain = true;
            for (int i = 0; i < size && plain; ++i) {
                const unsigned char c = static_cast<unsigned char>(email[i]);
                plain = c < 0x80;
                key[size_t(i)] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            }
            if (!plain) {
                others.push_back({FoldCase(QString::fromUtf8(email, size)), id});
                continue;
            }
            if (run.empty() || key != current) {
                flush();
                current.swap(key);
            }
            run.push_back(id);
        }
        flush();
    }

    // The other addresses' groups, with the ASCII rows of the same folded address.
    std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) {
        const int c = a.key.compare(b.key);
        return c < 0 || (c == 0 && a.id < b.id);
    });
    const auto asciiKey = [&ascii](size_t g) {
        const quint32 from = g ? ascii.keyEnds[g - 1] : 0;
        return QLatin1StringView(ascii.keys.data() + from, qsizetype(ascii.keyEnds[g] - from));
    };
    struct OtherGroup {
        QString key;
        std::vector<qint64> ids;
    };
    std::vector<OtherGroup> otherGroups;
    std::vector<bool> asciiTaken(ascii.ends.size());
    for (size_t from = 0, to; from < others.size(); from = to) {
        to = from + 1;
        while (to < others.size() && others[to].key == others[from].key)
            ++to;
        OtherGroup g{others[from].key, {}};
        for (size_t i = from; i < to; ++i)
            g.ids.push_back(others[i].id);
        bool allAscii = true;
        for (const QChar c : g.key)
            allAscii = allAscii && c.unicode() < 0x80;
        if (allAscii) {
            // the rows of this address in ASCII letters; a group of them found above goes into this one
            size_t lo = 0, hi = ascii.ends.size();
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (QString::compare(asciiKey(mid), g.key) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < ascii.ends.size() && QString::compare(asciiKey(lo), g.key) == 0) {
                asciiTaken[lo] = true;
            }
            db::Statement same(conn, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %2 = ?1")
                                         .arg(QuoteName("_ID"), QuoteName("Email"), QuoteName(table)));
            same.BindUtf8(1, g.key.toUtf8());
            while (same.Step()) {
                const char* email = reinterpret_cast<const char*>(sqlite3_column_text(same.Handle(), 1));
                const int size = sqlite3_column_bytes(same.Handle(), 1);
                bool plain = true;
                for (int i = 0; i < size && plain; ++i)
                    plain = static_cast<unsigned char>(email[i]) < 0x80;
                if (plain)
                    g.ids.push_back(sqlite3_column_int64(same.Handle(), 0));
            }
            std::sort(g.ids.begin(), g.ids.end());
        }
        if (g.ids.size() > 1)
            otherGroups.push_back(std::move(g));
    }
    others = {};

    // Both kinds in the order of their folded address; every row but the last of each selected.
    TDuplicateRows result;
    result.shown.reserve(ascii.ids.size());
    const auto addGroup = [&result](const qint64* from, const qint64* to) {
        for (const qint64* i = from; i != to; ++i) {
            result.shown.push_back(*i);
            if (i + 1 != to)
                result.autoSelected << *i;
        }
        result.groupEnds.push_back(qint64(result.shown.size()));
    };
    size_t a = 0, o = 0;
    while (a < ascii.ends.size() || o < otherGroups.size()) {
        if (a < ascii.ends.size() && asciiTaken[a]) {
            ++a;
            continue;
        }
        const bool takeAscii = o == otherGroups.size() ||
                               (a < ascii.ends.size() && QString::compare(asciiKey(a), otherGroups[o].key) < 0);
        if (takeAscii) {
            const qint64 from = a ? ascii.ends[a - 1] : 0;
            addGroup(ascii.ids.data() + from, ascii.ids.data() + ascii.ends[a]);
            ++a;
        } else {
            addGroup(otherGroups[o].ids.data(), otherGroups[o].ids.data() + otherGroups[o].ids.size());
            ++o;
        }
    }
    ShowDuplicates(conn, table, result);
    trans.Commit();
    return result;
}

TDuplicateRows TRecipientListStore::DuplicatesAfterDelete(db::Connection& conn, const QString& table, const TDuplicateRows& found,
                                                          const QList<qint64>& deleted, qint64 deletedCount)
{
    // Deleting rows makes no new duplicates and leaves the addresses of the other rows as they
    // were; only another change to the list since the search calls for a new one.
    if (found.totalChanges < 0 || sqlite3_total_changes64(conn.Handle()) != found.totalChanges + deletedCount ||
        DataVersion(conn) != found.dataVersion)
        return FindDuplicates(conn, table);
    std::vector<qint64> gone(deleted.begin(), deleted.end());
    std::sort(gone.begin(), gone.end());
    const auto isGone = [&gone](qint64 id) { return std::binary_search(gone.begin(), gone.end(), id); };
    TDuplicateRows result;
    qint64 from = 0;
    for (const qint64 end : found.groupEnds) {
        std::vector<qint64> left;
        for (qint64 i = from; i < end; ++i)
            if (!isGone(found.shown[size_t(i)]))
                left.push_back(found.shown[size_t(i)]);
        from = end;
        if (left.size() < 2)
            continue;
        for (size_t i = 0; i < left.size(); ++i) {
            result.shown.push_back(left[i]);
            if (i + 1 < left.size())
                result.autoSelected << left[i];
        }
        result.groupEnds.push_back(qint64(result.shown.size()));
    }
    db::Transaction trans(conn);
    ShowDuplicates(conn, table, result);
    trans.Commit();
    return result;
}

void TRecipientListStore::ForgetDuplicates(db::Connection& conn)
{
    if (conn.Connected())
        conn.Execute(QStringLiteral("DROP TABLE IF EXISTS temp.") + QuoteName(kDuplicatesTable));
}

} // namespace recipients
