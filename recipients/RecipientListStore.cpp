#include "recipients/RecipientListStore.h"
#include "recipients/CheckpointLater.h"
#include "recipients/StatusOnThread.h"
#include "platform/app/RegularFile.h"
#include <cstring>
#include <QFileInfo>

#include "core/EmailAddress.h"
#include "core/OrvUtils.h"
#include "platform/db/Connection.h"
#include "platform/app/Application.h"
#include "platform/db/ExtADODataSet.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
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
const QString kStoreLists = QStringLiteral("RecipientsLists");

bool StoreSameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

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

} // namespace

QString StatusUpdateSql(const QString& table, int status, const QList<qint64>& ids, qsizetype from, qsizetype count)
{
    return QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 IN (%5)")
        .arg(QuoteName(table), QuoteName("Status"), QString::number(status), QuoteName("_ID"), IdList(ids, from, count));
}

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

// The keys a bulk holds for its duplicate test: the keys' bytes one after the other, each after
// its length, and an open-addressed table of their places, half empty at most. A key let go stays
// in the bytes, marked.
class TRecipientListStore::TKeySet {
public:
    // Longer keys are not held: the set compares this many bytes of a key.
    static constexpr qsizetype MaxKeyBytes = 0x7FFF;
    qsizetype Size() const { return m_count; }
    // Room for this many keys of about keyBytes each, taken at once: the set then neither copies
    // its bytes nor places its keys again while it fills.
    void Reserve(qsizetype keys, qsizetype keyBytes)
    {
        if (keys <= 0 || m_used > 0)
            return;
        m_bytes.reserve(size_t(keys) * size_t(2 + keyBytes));
        size_t places = 1024;
        while (places < size_t(keys) * 2)
            places *= 2;
        m_slots.assign(places, 0);
    }
    bool Contains(QByteArrayView key) const
    {
        const quint64 h = Hash(key);
        for (size_t i = Slot(h);; i = (i + 1) & (m_slots.size() - 1)) {
            const quint64 s = m_slots.empty() ? 0 : m_slots[i];
            if (s == 0)
                return false;
            if (Matches(s, h, key))
                return !Dead(s);
        }
    }
    void Insert(QByteArrayView key)
    {
        if (m_slots.empty() || (m_used + 1) * 2 > m_slots.size())
            Grow();
        const quint64 h = Hash(key);
        size_t i = Slot(h);
        for (; m_slots[i] != 0; i = (i + 1) & (m_slots.size() - 1)) {
            if (Matches(m_slots[i], h, key)) {
                if (Dead(m_slots[i])) {
                    SetDead(m_slots[i], false);
                    ++m_count;
                }
                return;
            }
        }
        const size_t at = m_bytes.size();
        const quint16 size = quint16(std::min<qsizetype>(key.size(), 0x7FFF));
        const auto* sizeBytes = reinterpret_cast<const char*>(&size);
        m_bytes.insert(m_bytes.end(), sizeBytes, sizeBytes + 2);
        m_bytes.insert(m_bytes.end(), key.data(), key.data() + size);
        m_slots[i] = (h & 0xFFFFFFFF00000000ull) | quint64(at + 1);
        ++m_used;
        ++m_count;
    }
    void Remove(QByteArrayView key)
    {
        const quint64 h = Hash(key);
        for (size_t i = Slot(h); !m_slots.empty() && m_slots[i] != 0; i = (i + 1) & (m_slots.size() - 1)) {
            if (Matches(m_slots[i], h, key)) {
                if (!Dead(m_slots[i])) {
                    SetDead(m_slots[i], true);
                    --m_count;
                }
                return;
            }
        }
    }

private:
    static quint64 Hash(QByteArrayView key)
    {
        // FNV-1a, 64 bits: the high half tells most keys apart without looking at their bytes.
        quint64 h = 1469598103934665603ull;
        for (const char c : key)
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    // Placed by the high half of the hash, the one a slot keeps.
    size_t Slot(quint64 h) const { return m_slots.empty() ? 0 : size_t(h >> 32) & (m_slots.size() - 1); }
    size_t At(quint64 s) const { return size_t(s & 0xFFFFFFFFull) - 1; }
    bool Dead(quint64 s) const { return (static_cast<unsigned char>(m_bytes[At(s) + 1]) & 0x80) != 0; }
    void SetDead(quint64 s, bool dead)
    {
        char& high = m_bytes[At(s) + 1];
        high = dead ? char(high | 0x80) : char(high & 0x7F);
    }
    bool Matches(quint64 s, quint64 h, QByteArrayView key) const
    {
        if ((s & 0xFFFFFFFF00000000ull) != (h & 0xFFFFFFFF00000000ull))
            return false;
        quint16 size;
        std::memcpy(&size, m_bytes.data() + At(s), 2);
        size &= 0x7FFF;
        return size == std::min<qsizetype>(key.size(), 0x7FFF) && std::memcmp(m_bytes.data() + At(s) + 2, key.data(), size) == 0;
    }
    void Grow()
    {
        std::vector<quint64> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(1024, old.size() * 2), 0);
        for (const quint64 s : old) {
            if (s == 0)
                continue;
            size_t i = size_t(s >> 32) & (m_slots.size() - 1);
            while (m_slots[i] != 0)
                i = (i + 1) & (m_slots.size() - 1);
            m_slots[i] = s;
        }
    }

    std::vector<char> m_bytes;
    std::vector<quint64> m_slots;
    size_t m_used = 0;     // slots taken (keys let go included)
    qsizetype m_count = 0; // keys held
};

TRecipientListStore::TRecipientListStore(db::Connection& conn, IListPrompts* prompts)
    : m_conn(conn), m_prompts(prompts), m_dataSet(std::make_unique<db::TExtADODataSet>(&conn))
{
    m_dataSet->SetParamCheck(false);
}

TRecipientListStore::~TRecipientListStore()
{
    m_insert.reset();
    m_keyLookup.reset();
    if (m_runMarkFd >= 0) {
        QFile::remove(m_runMarkFolder + QStringLiteral("/run-") + QString::number(Instance));
        ::close(m_runMarkFd);
    }
}

namespace {
// The folder of the runs' marks of a database file.
QString RunMarkFolder(const QString& databaseFile) { return databaseFile + QStringLiteral(".runs"); }
} // namespace

QString TRecipientListStore::RunMarkProblemText(const QString& folder, const QString& cause)
{
    return QStringLiteral("Quillory kann im Ordner \"") + folder +
           QStringLiteral("\" keine Markierung für dieses Fenster anlegen (") + cause +
           QStringLiteral(").\n\nAndere Quillory-Fenster auf dieser Datenbank erkennen daher nicht, dass dieses Fenster "
                          "läuft. Quillory arbeitet weiter; nach einem Absturz bietet aber nur Ihr nächster Start von Quillory die "
                          "ungespeicherte Empfängerliste wieder an.");
}

namespace {
QString ErrnoCause(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return QStringLiteral("keine Berechtigung");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("der Datenträger ist voll");
    case EROFS: return QStringLiteral("der Datenträger ist schreibgeschützt");
    case ENOTDIR:
    case EEXIST: return QStringLiteral("dort liegt eine Datei, kein Ordner");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}
} // namespace

QString TRecipientListStore::MarkRunAlive(const QString& databaseFile)
{
    if (m_runMarkFd >= 0 || databaseFile.isEmpty())
        return QString();
    const QString folder = RunMarkFolder(databaseFile);
    const QByteArray dir = QFile::encodeName(folder);
    // The database folder's group rights, not the umask's: a database shared by a group is
    // shared with its marks (the set-group-id bit makes the marks the folder's group's).
    struct stat dbDir {};
    const QByteArray parent = QFile::encodeName(QFileInfo(databaseFile).absolutePath());
    const mode_t group = ::stat(parent.constData(), &dbDir) == 0 ? (dbDir.st_mode & (S_IRWXG | S_ISGID)) : 0;
    const mode_t wanted = S_IRWXU | group;
    if (::mkdir(dir.constData(), wanted) != 0 && errno != EEXIST)
        return RunMarkProblemText(folder, ErrnoCause(errno));
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return RunMarkProblemText(folder, ErrnoCause(ENOTDIR));
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != wanted) {
        ::chmod(dir.constData(), wanted);
        if (group && st.st_gid != dbDir.st_gid)
            [[maybe_unused]] const int r = ::chown(dir.constData(), uid_t(-1), dbDir.st_gid);
    }
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/run-") + QString::number(Instance));
    // Group members read a mark (whose run it is) and test its lock; only its run writes it.
    const mode_t markMode = S_IRUSR | S_IWUSR | ((group & S_IRWXG) ? S_IRGRP : 0);
    // Another run may be removing the mark as a left-over between our open and our lock: the
    // mark counts once it is locked and still the file of that name.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, markMode);
        if (fd < 0)
            return RunMarkProblemText(folder, ErrnoCause(errno));
        ::fchmod(fd, markMode);
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            m_runMarkFd = fd;
            m_runMarkFolder = folder;
            // The mark names the run, so that what it leaves behind can be given back to its user.
            const QByteArray owner = LockText().toUtf8();
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, owner.constData(), size_t(owner.size()), 0) != owner.size()) {
                const int e = errno;
                ::close(fd);
                m_runMarkFd = -1;
                ::unlink(path.constData());
                return RunMarkProblemText(folder, ErrnoCause(e));
            }
            return QString();
        }
        ::close(fd);
        QThread::usleep(200);
    }
    return RunMarkProblemText(folder, ErrnoCause(EBUSY));
}

QString TRecipientListStore::TempTableOfRun(const QString& markName)
{
    return QStringLiteral("temp") + markName.mid(4);
}

namespace {
// Removes a run's mark when no run holds it; true when the run is gone (its mark removed or
// missing). The mark is removed while it is locked, so a run that opens it just then sees that
// its file is gone and makes a new one.
// What a run's mark says: whether the run is gone, and its owner (the lock text it holds).
// The mark's owner is the account its file belongs to (its run made it).
enum class TMarkState { Held, Gone, Missing };
TMarkState ReadMark(const QString& mark, QString* owner, uid_t* uid)
{
    // Without waiting: a named pipe under a mark's name is no mark, and not ours to judge.
    const int fd = platform::OpenRegularFd(mark, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? TMarkState::Missing : TMarkState::Held; // unreadable: not ours to judge
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return TMarkState::Held;
    }
    *uid = st.st_uid;
    const bool gone = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    if (gone && owner) {
        char buffer[1024];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        *owner = n > 0 ? QString::fromUtf8(buffer, n) : QString();
    }
    ::close(fd);
    return gone ? TMarkState::Gone : TMarkState::Held;
}

// Removes a run's mark when no run holds it and it is this user's (or names nobody); true when
// it was removed. The mark is removed while it is locked, so a run that opens it just then sees
// that its file is gone and makes a new one.
bool RemoveMarkOfGoneRun(const QString& mark, QString* owner = nullptr)
{
    const QByteArray path = QFile::encodeName(mark);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool gone = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        gone = true;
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

QStringList TRecipientListStore::RemoveOrphanTables(const QStringList& claimed)
{
    QStringList removed;
    if (!m_conn.Connected())
        return removed;
    const QString folder = RunMarkFolder(m_conn.FileName());
    for (const QString& table : m_conn.TableNames()) {
        if (const QString run = NumberAfter(table, QLatin1StringView("temp")); !run.isEmpty()) {
            if (table == TEMP || m_runMarkFd < 0 || claimed.contains(table))
                continue; // without a mark of our own, the marks of others cannot be trusted
            // Only a run that is gone and was this user's: a missing mark (its run could not
            // make one) or one of another user leaves the table to its owner.
            QString owner;
            uid_t uid = 0;
            const QString mark = folder + QStringLiteral("/run-") + run;
            if (ReadMark(mark, &owner, &uid) != TMarkState::Gone || uid != ::geteuid())
                continue;
            if (!RemoveMarkOfGoneRun(mark, &owner))
                continue;
            // A run of this account that died before its mark named it.
            if (TLockOwner::Parse(owner).user.isEmpty())
                owner = UserName();
            try {
                // Rows a run left behind without setting them aside (it was killed, its display
                // went away) are the user's work: kept for the offer, never dropped unasked.
                if (KeepOrphanList && KeepOrphanList(table, owner))
                    continue;
                DropTableIfExists(table);
                removed << table;
            } catch (const db::EDatabaseError&) {
            }
        } else if (QString list = NumberAfter(table, QLatin1StringView("Backup_RL")), undo = NumberAfter(table, QLatin1StringView("Undo_RL")),
                   copy = NumberAfter(table, QLatin1StringView("qly_copy_RL"));
                   !list.isEmpty() || !undo.isEmpty() || !copy.isEmpty()) {
            // (A copy of a list for "Speichern" under another name is left only by a run that
            // ended between making it and storing it; while a run holds the list, it may be
            // that run's copy under way.)
            if (list.isEmpty())
                list = !undo.isEmpty() ? undo : copy;
            const QVariant lock = m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                    .arg(QuoteName("LockedBy"), QuoteName(kStoreLists), QuoteName("ID")),
                                                {list.toInt()});
            if (!lock.toString().trimmed().isEmpty())
                continue; // a list in use, or one whose recovery is offered when it is opened
            try {
                if (undo.isEmpty())
                    DropTableIfExists(table);
                else
                    DropUndo(m_conn, QStringLiteral("RL") + undo); // with its triggers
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

// ------------------------------------------------------------------ the address key

const QString EmailKeyColumn = QStringLiteral("_EmailKey");

bool IsEmailKeyColumn(const QString& name) { return name.compare(EmailKeyColumn, Qt::CaseInsensitive) == 0; }

namespace {

// A blank as QString::trimmed() takes it, for ASCII bytes.
inline bool AsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the well-formed UTF-8 sequence at p (left bytes there), 0 when the byte at p
// starts none (a Latin-1 letter, a stray continuation byte, a cut, overlong or surrogate one).
int Utf8SequenceAt(const unsigned char* p, qsizetype left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

// The key of text that is not all UTF-8 (bytes another program wrote, Latin-1 say): its UTF-8
// parts folded, each other byte written as U+FFFD and two letters 'A'..'P' for its value. A
// folded text never has a capital ASCII letter, so the key of other bytes is never that of
// another text, nor of text holding U+FFFD itself.
void AppendKeyOfMixedBytes(QByteArray& out, const QByteArray& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype size = text.size();
    qsizetype run = 0; // where the current UTF-8 part began
    const auto endRun = [&](qsizetype at) {
        if (at > run)
            out += FoldCase(QString::fromUtf8(text.constData() + run, at - run)).toUtf8();
    };
    for (qsizetype i = 0; i < size;) {
        const int n = Utf8SequenceAt(p + i, size - i);
        if (n > 0) {
            i += n;
            continue;
        }
        endRun(i);
        out += "\xEF\xBF\xBD";
        out += char('A' + (p[i] >> 4));
        out += char('A' + (p[i] & 0x0F));
        run = ++i;
    }
    endRun(size);
}

// The key of each character U+0000..U+00FF as UTF-8 (at most four bytes; "ß" folds to "ss", "µ"
// to a Greek letter), taken from FoldCase itself, and whether QString::trimmed() drops it.
// No character of this range changes in normal form C, and none combines with another (the
// combining marks lie above it), so the key of a text of these characters alone is the keys of
// its characters one after the other.
struct TLatin1Keys {
    char bytes[256][4];
    quint8 size[256];
    bool space[256];
};

const TLatin1Keys& Latin1Keys()
{
    static const TLatin1Keys keys = [] {
        TLatin1Keys k{};
        for (int c = 0; c < 256; ++c) {
            const QByteArray folded = FoldCase(QString(QChar(char16_t(c)))).toUtf8();
            Q_ASSERT(folded.size() <= 4);
            k.size[c] = quint8(std::min<qsizetype>(folded.size(), 4));
            std::memcpy(k.bytes[c], folded.constData(), k.size[c]);
            k.space[c] = QChar(char16_t(c)).isSpace();
        }
        return k;
    }();
    return keys;
}

// Appends the key of text whose characters all lie in U+0000..U+00FF, given by at(i) for i below
// size; false (out as it was) when one does not.
template <typename TAt>
bool AppendLatin1Key(QByteArray& out, qsizetype size, TAt at)
{
    const TLatin1Keys& keys = Latin1Keys();
    const qsizetype start = out.size();
    // Room for four bytes a character: each key's four bytes are copied whole, and the next
    // one starts where its bytes end.
    out.resize(start + 4 * size);
    char* const first = out.data() + start;
    char* o = first;
    bool blank = true;
    for (qsizetype i = 0; i < size;) {
        const int c = at(i);
        if (c < 0) {
            out.resize(start);
            return false;
        }
        blank = blank && keys.space[c];
        std::memcpy(o, keys.bytes[c], 4);
        o += keys.size[c];
    }
    out.resize(blank ? start : start + (o - first));
    return true;
}

} // namespace

// The key of an address given as UTF-8: ASCII (nearly every address) is folded byte by byte.
void AppendEmailKeyOfUtf8(QByteArray& out, const char* text, qsizetype size)
{
    unsigned char any = 0;
    bool blank = true;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        any |= c;
        blank = blank && AsciiSpace(c);
    }
    if (any >= 0x80) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        qsizetype i = 0;
        for (int n; i < size && (n = Utf8SequenceAt(p + i, size - i)) > 0;)
            i += n;
        if (i < size) {
            // (Copied first: the text may stand in out.)
            AppendKeyOfMixedBytes(out, QByteArray(text, size));
            return;
        }
        // German, French and other Western addresses: each letter from the table, without the
        // text's normal form and folding. (Copied first when the text stands in out.)
        const bool inside = text >= out.constData() && text < out.constData() + out.size();
        const QByteArray copy = inside ? QByteArray(text, size) : QByteArray();
        const auto* q = reinterpret_cast<const unsigned char*>(inside ? copy.constData() : text);
        const auto next = [q](qsizetype& j) {
            const unsigned char c = q[j];
            if (c < 0x80) {
                ++j;
                return int(c);
            }
            if (c != 0xC2 && c != 0xC3)
                return -1;
            j += 2;
            return int(((c & 0x1F) << 6) | (q[j - 1] & 0x3F));
        };
        if (AppendLatin1Key(out, size, next))
            return;
        AppendEmailKeyUtf8(out, QString::fromUtf8(reinterpret_cast<const char*>(q), size));
        return;
    }
    if (blank)
        return;
    // (The address may stand in out itself, which the resize can move.)
    const bool inside = text >= out.constData() && text < out.constData() + out.size();
    const qsizetype offset = inside ? text - out.constData() : 0;
    const qsizetype at = out.size();
    out.resize(at + size);
    const char* from = inside ? out.constData() + offset : text;
    char* o = out.data() + at;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = from[i];
        o[i] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
}

namespace {

// qly_email_key(address): the key of an address; '' for NULL. Registered on a connection only
// for the statements that fill keys in; no table or index names it, so other programs read and
// write the lists without it.
void EmailKeySql(sqlite3_context* context, int, sqlite3_value** argv)
{
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    QByteArray key;
    AppendEmailKeyOfUtf8(key, text, sqlite3_value_bytes(argv[0]));
    sqlite3_result_text(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

} // namespace

void TRecipientListStore::RegisterEmailKeySql(db::Connection& conn)
{
    sqlite3* h = conn.Handle();
    sqlite3_stmt* probe = nullptr;
    const bool known = sqlite3_prepare_v2(h, "SELECT qly_email_key(NULL)", -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (known)
        return;
    if (sqlite3_create_function_v2(h, "qly_email_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, EmailKeySql, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        conn.RaiseError();
}

namespace {

// The index of a table over its key column alone ('' when it has none).
QString KeyIndexOf(db::Connection& conn, const QString& table)
{
    return conn
        .Scalar(QStringLiteral("SELECT il.name FROM pragma_index_list(?1) AS il WHERE "
                               "(SELECT count(*) FROM pragma_index_info(il.name)) = 1 AND "
                               "(SELECT name FROM pragma_index_info(il.name)) = ?2 COLLATE NOCASE"),
                {table, EmailKeyColumn})
        .toString();
}

// Marks the trigger of keys made as AppendEmailKeyOfUtf8 makes them now (bytes that are not
// UTF-8 kept apart); a table whose trigger lacks it holds keys of an earlier way.
const QLatin1StringView kKeyTriggerMark("/* keys: bytes apart */");

// The statement of the trigger that marks a changed address's key as unknown.
QString KeyTriggerSql(const QString& name, const QString& table)
{
    return QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON %3 FOR EACH ROW WHEN NEW.%2 IS NOT OLD.%2 "
                          "BEGIN %6 UPDATE %3 SET %4 = NULL WHERE %5 = NEW.%5; END")
        .arg(QuoteName(name), QuoteName("Email"), QuoteName(table), QuoteName(EmailKeyColumn), QuoteName("_ID"), kKeyTriggerMark);
}

} // namespace

QString FreeSchemaName(db::Connection& conn, const QString& base)
{
    // (Indexes and triggers keep their names when their table is renamed, so the name an unsaved
    // list's table would give may be taken by the table it became.)
    QString name = base;
    for (int n = 2; !conn.Scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE"), {name}).isNull(); ++n)
        name = base + QLatin1Char('_') + QString::number(n);
    return name;
}

QString EmailKey(const QString& email)
{
    QByteArray utf8;
    AppendEmailKeyUtf8(utf8, email);
    return QString::fromUtf8(utf8);
}

void AppendEmailKeyUtf8(QByteArray& out, QStringView email)
{
    // ASCII (nearly every address): folded character by character straight into out.
    const qsizetype at = out.size();
    out.resize(at + email.size());
    char* o = out.data() + at;
    bool blank = true;
    for (qsizetype i = 0; i < email.size(); ++i) {
        const char16_t c = email[i].unicode();
        if (c >= 0x80) {
            out.resize(at);
            const auto next = [email](qsizetype& j) {
                const char16_t u = email[j++].unicode();
                return u < 0x100 ? int(u) : -1;
            };
            if (AppendLatin1Key(out, email.size(), next))
                return;
            if (!email.trimmed().isEmpty())
                out += FoldCase(email.toString()).toUtf8();
            return;
        }
        blank = blank && AsciiSpace(static_cast<unsigned char>(c));
        o[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    if (blank)
        out.resize(at);
}

qint64 TRecipientListStore::FillEmailKeys(db::Connection& conn, const QString& table)
{
    const QString t = QuoteName(table), key = QuoteName(EmailKeyColumn);
    // Looked up through the key's index: nothing is written (nor the database's write lock
    // taken) when every key is known.
    if (conn.Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 IS NULL LIMIT 1").arg(t, key)).isNull())
        return 0;
    RegisterEmailKeySql(conn);
    return conn.Execute(QStringLiteral("UPDATE %1 SET %2 = qly_email_key(%3) WHERE %2 IS NULL").arg(t, key, QuoteName("Email")));
}

namespace {

// What a list table has of its address key.
struct TKeyState {
    bool listTable = false; // it has Email
    bool hasColumn = false;
    QString index;
    bool hasTrigger = false;
    QStringList oldTriggers; // of keys made an earlier way
    QStringList oldIndexes;
    bool missingKeys = false;
    // Keys are kept right only by the trigger: a table without it (made anew or copied by another
    // program) may hold keys of addresses changed since.
    bool Trusted() const { return hasColumn && hasTrigger; }
    bool Complete() const { return !listTable || (hasColumn && !index.isEmpty() && hasTrigger && oldTriggers.isEmpty() && oldIndexes.isEmpty() && !missingKeys); }
};

TKeyState KeyStateOf(db::Connection& conn, const QString& table)
{
    TKeyState k;
    const QStringList columns = conn.ColumnNames(table);
    k.listTable = columns.contains(QStringLiteral("Email"), Qt::CaseInsensitive);
    if (!k.listTable)
        return k;
    k.hasColumn = columns.contains(EmailKeyColumn, Qt::CaseInsensitive);
    k.index = k.hasColumn ? KeyIndexOf(conn, table) : QString();
    bool& hasTrigger = k.hasTrigger;
    QStringList& oldIndexes = k.oldIndexes;
    for (const QVariantList& row : conn.Select(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?1 "
                                                              "COLLATE NOCASE AND type IN ('index', 'trigger')"),
                                               {table})) {
        const QString type = row.value(0).toString(), name = row.value(1).toString(), sql = row.value(2).toString();
        if (type == QLatin1String("trigger") && sql.contains(QuoteName(EmailKeyColumn) + QStringLiteral(" = NULL"))) {
            if (sql.contains(kKeyTriggerMark))
                hasTrigger = true;
            else
                k.oldTriggers << name;
        }
        // The index on Email that lists had before the key (named after their table then).
        else if (type == QLatin1String("index") && name.endsWith(QLatin1String("_Email"), Qt::CaseInsensitive) &&
                 conn.Select(QStringLiteral("SELECT name FROM pragma_index_info(?1)"), {name}) ==
                     QList<QVariantList>{{QStringLiteral("Email")}})
            oldIndexes << name;
    }
    k.missingKeys =
        k.hasColumn && !conn.Scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 IS NULL LIMIT 1").arg(QuoteName(table), QuoteName(EmailKeyColumn)))
                            .isNull();
    return k;
}

} // namespace

bool TRecipientListStore::NeedsEmailKey(db::Connection& conn, const QString& table) { return !KeyStateOf(conn, table).Complete(); }

bool TRecipientListStore::EmailKeysTrusted(db::Connection& conn, const QString& table)
{
    const TKeyState k = KeyStateOf(conn, table);
    return !k.listTable || k.Trusted();
}

QString TRecipientListStore::EmailKeysToMake(bool all)
{
    // (Made anew, a key that is right is not written again.)
    return all ? QStringLiteral("%1 IS NOT qly_email_key(%2)").arg(QuoteName(EmailKeyColumn), QuoteName("Email"))
               : QStringLiteral("%1 IS NULL").arg(QuoteName(EmailKeyColumn));
}

void TRecipientListStore::EnsureEmailKey(db::Connection& conn, const QString& table, bool keysMade)
{
    const TKeyState k = KeyStateOf(conn, table);
    if (k.Complete())
        return;
    const bool hasColumn = k.hasColumn, hasTrigger = k.hasTrigger;
    const QString index = k.index;
    const QStringList oldIndexes = k.oldIndexes;
    db::Transaction trans(conn);
    for (const QString& old : std::as_const(k.oldTriggers))
        conn.Execute(QStringLiteral("DROP TRIGGER %1").arg(QuoteName(old)));
    if (!hasColumn)
        conn.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(QuoteName(table), QuoteName(EmailKeyColumn)));
    if (hasColumn && !hasTrigger && !keysMade) {
        // Without the trigger, any key may be of an address changed since: every one is made anew.
        RegisterEmailKeySql(conn);
        conn.Execute(QStringLiteral("UPDATE %1 SET %2 = qly_email_key(%3) WHERE %4")
                         .arg(QuoteName(table), QuoteName(EmailKeyColumn), QuoteName("Email"), EmailKeysToMake(true)));
    } else {
        FillEmailKeys(conn, table);
    }
    if (index.isEmpty())
        conn.Execute(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                         .arg(QuoteName(FreeSchemaName(conn, table + QStringLiteral("_EmailKey"))), QuoteName(table),
                              QuoteName(EmailKeyColumn)));
    if (!hasTrigger)
        conn.Execute(KeyTriggerSql(FreeSchemaName(conn, table + QStringLiteral("_EmailKeyStale")), table));
    for (const QString& old : std::as_const(oldIndexes))
        conn.Execute(QStringLiteral("DROP INDEX %1").arg(QuoteName(old)));
    trans.Commit();
}

bool TRecipientListStore::ListExists(const QString& name)
{
    return GetListID(name) >= 0;
}

int TRecipientListStore::GetListID(const QString& name)
{
    const QVariant id = m_conn.Scalar(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1").arg(QuoteName("ID"), QuoteName(kStoreLists), QuoteName("Name")),
        {name});
    return id.isNull() ? -1 : id.toInt();
}

QString TRecipientListStore::CreateListEntry(const QString& name)
{
    if (name == TEMP || ListExists(name))
        return name;
    m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(QuoteName(kStoreLists), QuoteName("Name")), {name});
    return QStringLiteral("RL") + QString::number(m_conn.LastInsertId());
}

QString TRecipientListStore::CreateListTable(const QString& name) { return CreateListTableWithColumns(name, {}); }

QString TRecipientListStore::CreateListTableWithColumns(const QString& name, const QStringList& columns)
{
    // Every column in the one statement that makes the table (a column added afterwards has
    // SQLite copy the table's definition each time).
    if (FixedColumns.size() + columns.size() > MaxListColumns())
        throw db::EDatabaseError(TooManyColumnsText());
    QSet<QString> existing = FoldedColumnNames(FixedColumns);
    QString extras;
    for (const QString& c : columns) {
        const QString problem = ColumnNameProblem(c, existing);
        if (!problem.isEmpty())
            throw db::EDatabaseError(ColumnRefusal(problem));
        extras += QStringLiteral(", ") + TextColumnDef(c.trimmed());
        existing.insert(FoldedColumnName(c));
    }
    db::Transaction trans(m_conn);
    const QString table = CreateListEntry(name);
    CreateListTableOn(m_conn, table, extras);
    trans.Commit();
    return table;
}

void TRecipientListStore::CreateListTableOn(db::Connection& conn, const QString& table, const QString& extras)
{
    conn.Execute(QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT, %3 SMALLINT DEFAULT 0, %4, %5, %6, %7 TEXT%8)")
                     .arg(QuoteName(table), QuoteName("_ID"), QuoteName("Status"), TextColumnDef("Email"), TextColumnDef("Last Name"),
                          TextColumnDef("First Name"), QuoteName(EmailKeyColumn), extras));
    EnsureEmailKey(conn, table);
}

int TRecipientListStore::MaxListColumns() const
{
    // A list table has _ID and the address key besides the list's columns, and its backup of
    // changed rows one column more than the table.
    return sqlite3_limit(m_conn.Handle(), SQLITE_LIMIT_COLUMN, -1) - 3;
}

QString TRecipientListStore::TooManyColumnsText() const
{
    return QStringLiteral("Eine Empfängerliste kann höchstens %1 Spalten haben (Status, Email, Last Name und First Name "
                          "mitgezählt).")
        .arg(MaxListColumns());
}

QString BackupTableName(const QString& table) { return QStringLiteral("Backup_") + table; }

void TRecipientListStore::CopyTable(const QString& source, const QString& target, bool keepIds)
{
    const QStringList sourceColumns = m_conn.ColumnNames(source);
    QStringList defs, columns;
    bool hasId = false;
    for (const QString& c : sourceColumns) {
        if (StoreSameName(c, "_ID")) {
            hasId = true;
            continue;
        }
        columns << QuoteName(c);
        defs << (StoreSameName(c, "Status")       ? QuoteName(c) + QStringLiteral(" SMALLINT DEFAULT 0")
                 : IsEmailKeyColumn(c)        ? QuoteName(c) + QStringLiteral(" TEXT")
                                              : TextColumnDef(c));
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
    EnsureEmailKey(target);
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
                                        .arg(QuoteName("Name"), QuoteName(kStoreLists), QuoteName("LastUsedDate"), QuoteName("ID")));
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
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("LockedBy"), QuoteName(kStoreLists), QuoteName("ID")),
                         {id})
        .toString()
        .trimmed();
}

QString TRecipientListStore::ListNameOfId(int id)
{
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("Name"), QuoteName(kStoreLists), QuoteName("ID")),
                         {id})
        .toString();
}

// ------------------------------------------------------------------ the open list

void TRecipientListStore::SetStatement()
{
    // Rows of equal sort values (and an unsorted list) stay in the order they were added; without
    // that the database may walk the Email index.
    const QString key = QuoteName("_ID");
    m_dataSet->SetCommandText(QStringLiteral("SELECT ") + ListColumnsSql(m_conn, m_table) + QStringLiteral(" FROM ") +
                              QuoteName(m_table) +
                              (m_sortField.isEmpty() ? QStringLiteral(" ORDER BY ") + key : OrderClause() + QStringLiteral(", ") + key));
}

QString TRecipientListStore::ListColumnsSql(db::Connection& conn, const QString& table)
{
    // The address key is no column of the list.
    const QStringList columns = conn.ColumnNames(table);
    if (!columns.contains(EmailKeyColumn, Qt::CaseInsensitive))
        return QStringLiteral("*");
    QStringList shown;
    for (const QString& c : columns)
        if (!IsEmailKeyColumn(c))
            shown << QuoteName(c);
    return shown.join(QStringLiteral(", "));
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
    // The key first: when the database refuses it, the list that was open stays open. The open
    // list read again made its keys at its open; rows added since (typed into the grid) get
    // theirs when a look-up needs them, so reading it again writes nothing.
    if (table != m_keysDeclinedFor && table != m_table)
        EnsureEmailKey(table);
    m_insert.reset();
    m_dataSet->Close();
    m_table = table;
    m_sortField.clear();
    m_sortDesc = false;
    SetStatement();
    // A list that is one unbroken run of keys (as most are: rows only added) needs no reading of
    // its keys: the snapshot is that run. A list a bulk just filled need not be counted either.
    db::TReadStamp filled;
    const qint64 rows = TakeBulkFilledRows(table, filled);
    TakeKnownRun(rows, filled);
    m_dataSet->Open();
    PrepareInsertCommand();
}

qint64 TRecipientListStore::TakeBulkFilledRows(const QString& table, db::TReadStamp& stamp)
{
    stamp = db::TReadStamp();
    const qint64 rows = std::exchange(m_bulkFilledRows, -1), version = std::exchange(m_bulkFilledVersion, -1),
                 changes = std::exchange(m_bulkFilledChanges, -1);
    if (std::exchange(m_bulkFilled, QString()) != table || table.isEmpty() || rows < 0 || version < 0 || changes < 0)
        return -1;
    // Valid while nobody has written since the bulk's commit: no other connection (data_version
    // unchanged) and no statement of this one (its change count unchanged). The stamp goes with
    // the count, so what is made of it is checked again when it is taken.
    try {
        if (m_conn.Stamp() == db::TReadStamp{version, changes}) {
            stamp = db::TReadStamp{version, changes};
            return rows;
        }
    } catch (const db::EDatabaseError&) {
    }
    return -1;
}

void TRecipientListStore::NoteBulkInserted(const QString& table, qint64 rows)
{
    // (Also after the bulk's depth is back to 0: its end inserts the rows it held.)
    if (m_bulkInserted < 0)
        return;
    if (table == m_bulkTable)
        m_bulkInserted += rows;
    else
        m_bulkInserted = -1;
}

void TRecipientListStore::TakeKnownRun(qint64 knownCount, db::TReadStamp knownStamp)
{
    if (!m_sortField.isEmpty())
        return;
    try {
        // The ends, the count and the keys made of them are one state of the list only while
        // nothing was committed or changed since the stamp taken before them (or the count's
        // own): when something was, they are read again (a long list's on a thread again).
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool counted = knownCount >= 0 && knownStamp.Valid();
            const db::TReadStamp stamp = counted ? knownStamp : m_conn.Stamp();
            qint64 count = counted ? knownCount : -1;
            knownCount = -1;
            // The ends of the run are looked up in the key's tree (one aggregate each; together
            // SQLite would read the whole table); the rows are counted in the smallest index.
            const QString table = QuoteName(m_table), key = QuoteName("_ID");
            const QVariant low = m_conn.Scalar(QStringLiteral("SELECT min(%1) FROM %2").arg(key, table));
            if (low.isNull())
                return;
            const qint64 first = low.toLongLong();
            const qint64 last = m_conn.Scalar(QStringLiteral("SELECT max(%1) FROM %2").arg(key, table)).toLongLong();
            std::vector<qint64> keys;
            // A long list not counted yet is counted by a thread (the count reads a whole index),
            // and its keys are made there.
            if (count < 0 && last - first + 1 >= CountOnThreadFrom && WorkThreadReachesList()) {
                if (!KeyRunInBackground(first, last, count, keys))
                    return; // cancelled: the snapshot reads them
            } else {
                if (count < 0)
                    count = m_conn.Scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong();
                if (count > 0 && last - first + 1 == count) {
                    keys.resize(static_cast<size_t>(count));
                    std::iota(keys.begin(), keys.end(), first);
                }
            }
            if (m_conn.Stamp() != stamp)
                continue;
            if (!keys.empty())
                m_dataSet->SetKnownKeys(std::move(keys), stamp);
            return;
        }
    } catch (const db::EDatabaseError&) {
        // the snapshot reads them
    }
}

std::vector<qint64> TRecipientListStore::CloseKeepingKeys(db::TReadStamp& stamp)
{
    stamp = db::TReadStamp();
    bool current = false;
    try {
        current = m_sortField.isEmpty() && m_dataSet->KeysCurrent();
    } catch (const db::EDatabaseError&) {
    }
    if (current)
        return m_dataSet->CloseTakingKeys(stamp);
    m_dataSet->Close();
    return {};
}

void TRecipientListStore::TakeKeptKeys(std::vector<qint64> keys, db::TReadStamp stamp, qint64 rows, qint64 highest)
{
    if (keys.empty() || !m_sortField.isEmpty() || qint64(keys.size()) != rows || *std::max_element(keys.begin(), keys.end()) != highest)
        return;
    m_dataSet->SetKnownKeys(std::move(keys), stamp);
}

db::TReadStamp TRecipientListStore::ReadByWork(const db::TWorkStamp& work) const
{
    return work.Valid() ? db::TReadStamp{work.after, m_conn.ChangeCount()} : db::TReadStamp();
}

std::pair<qint64, qint64> TRecipientListStore::RowsAndHighest(db::Connection& conn, const QString& table)
{
    const QList<QVariantList> r = conn.Select(QStringLiteral("SELECT count(*), coalesce(max(%1), 0) FROM %2").arg(QuoteName("_ID"), QuoteName(table)));
    return {r.value(0).value(0).toLongLong(), r.value(0).value(1).toLongLong()};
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
    const bool filled = m_bulkFilled == m_table;
    db::TReadStamp stamp;
    const qint64 count = TakeBulkFilledRows(m_table, stamp);
    // After a bulk the list is usually one unbroken run of keys (a new list, rows only added).
    if (filled && m_sortField.isEmpty())
        TakeKnownRun(count, stamp);
    m_dataSet->Requery();
    GoBackToRow(bm);
}

db::TReadStamp TRecipientListStore::KeysBeforeStatusChange() const
{
    if (m_table.isEmpty() || !m_dataSet->Active() || StoreSameName(m_sortField, "Status"))
        return {};
    try {
        return m_dataSet->KeysCurrent() ? m_dataSet->KeysStamp() : db::TReadStamp();
    } catch (const db::EDatabaseError&) {
        return {};
    }
}

void TRecipientListStore::RereadAfterStatusChange(db::TReadStamp keys)
{
    if (m_table.isEmpty())
        return;
    // The rows and their order are as before the change: the snapshot keeps its keys as they
    // are (no copy of a list of millions on this thread), unless another connection committed
    // since they were read.
    if (keys.Valid() && m_dataSet->Active())
        m_dataSet->KeepKeys(keys.version);
    Requery();
}

std::function<bool(db::Connection&, const TRecipientListStore::TListWorkProgress&, double, double)>
TRecipientListStore::ListKeysReader(TListKeys& out) const
{
    out = TListKeys();
    if (m_table.isEmpty() || !m_dataSet->Active() || !m_dataSet->IsTableCursor() || m_dataSet->State() != db::dsBrowse ||
        !m_dataSet->FilterSql().isEmpty())
        return {};
    // The statement's own order (SetStatement), its key alone.
    const QString key = QuoteName("_ID");
    const QString sql = QStringLiteral("SELECT %1 FROM %2").arg(key, QuoteName(m_table)) +
                        (m_sortField.isEmpty() ? QStringLiteral(" ORDER BY ") + key : OrderClause() + QStringLiteral(", ") + key);
    const bool indexed = !m_sortField.isEmpty();
    const qint64 rows = std::max<qint64>(1, m_dataSet->RecordCount());
    return [&out, sql, indexed, rows](db::Connection& c, const TListWorkProgress& progress, double from, double to) {
        out = TListKeys();
        const double readTo = indexed ? from + (to - from) * 0.9 : to;
        out.keys.reserve(size_t(rows) + 64);
        db::Statement st(c, sql);
        sqlite3_stmt* h = st.Handle();
        while (st.Step()) {
            out.keys.push_back(sqlite3_column_int64(h, 0));
            if (out.keys.size() % 65536 == 0 &&
                !progress(from + (readTo - from) * std::min(1.0, double(out.keys.size()) / double(rows))))
                return false;
        }
        // The snapshot's index (a row found by its key, as a hit of the search is) made here as
        // well.
        if (indexed) {
            out.index.reserve(out.keys.size());
            for (size_t p = 0; p < out.keys.size(); ++p)
                out.index.emplace_back(out.keys[p], int(p));
            std::sort(out.index.begin(), out.index.end());
        }
        out.read = true;
        return progress(to);
    };
}

void TRecipientListStore::TakeListKeys(TListKeys& keys, db::TReadStamp stamp)
{
    if (!keys.read)
        return;
    keys.read = false;
    if (keys.index.empty())
        m_dataSet->SetKnownKeys(std::move(keys.keys), stamp);
    else
        m_dataSet->SetKnownKeys(std::move(keys.keys), std::move(keys.index), stamp);
}

void TRecipientListStore::ReleaseOpenListIn(const QString& table) { ReleaseOpenListIn(m_conn, table); }

void TRecipientListStore::ReleaseOpenListIn(db::Connection& conn, const QString& table)
{
    if (table.isEmpty())
        return;
    if (table == TEMP) {
        conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(TEMP));
    } else {
        // Only this run's own lock is released.
        conn.Execute(QStringLiteral("UPDATE %1 SET %2 = '' WHERE %3 = ? AND %2 = ?")
                         .arg(QuoteName(kStoreLists), QuoteName("LockedBy"), QuoteName("ID")),
                     {table.mid(2).toInt(), LockText()});
        DropUndo(conn, table);
    }
}

QString TRecipientListStore::LetGoOfOpenList()
{
    m_insert.reset();
    try {
        m_dataSet->Cancel();
    } catch (...) {
        // An edit that cannot even be cancelled is dropped with the dataset closed below: the
        // list is being let go, and a pending edit was posted or asked about before.
    }
    m_dataSet->Close();
    return std::exchange(m_table, QString());
}

void TRecipientListStore::CloseListWaiting()
{
    if (m_table.isEmpty())
        return;
    // Dropping a long list's table or backup reads all of its pages.
    if (!m_dataSet->Active() || m_dataSet->RecordCount() <= StatusBatchSize) {
        CloseList();
        return;
    }
    const QString table = LetGoOfOpenList();
    try {
        RunListWork(QStringLiteral("Die Empfängerliste wird geschlossen ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
            ReleaseOpenListIn(c, table);
            progress(1);
        });
    } catch (const std::exception&) {
        // As CloseList: what stays ("Abbrechen", a refusal) is let go by the next start.
    }
}

bool TRecipientListStore::DropListTable(const QString& table, const std::function<void(db::Connection&)>& alsoDo)
{
    return RunListWork(QStringLiteral("Die Empfängerliste wird verworfen ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
        c.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(table));
        if (alsoDo)
            alsoDo(c);
        progress(1);
    });
}

void TRecipientListStore::CloseList()
{
    if (m_table.isEmpty())
        return;
    const QString table = LetGoOfOpenList();
    try {
        if (table == TEMP) {
            // The unsaved list goes with the run: its drop need not wait for the disk (the log is
            // synced by the next checkpoint, at the latest when the database closes; a drop lost
            // to a crash leaves a table the next start removes as another gone run's).
            db::TSyncScope lazy(m_conn);
            ReleaseOpenListIn(TEMP);
        } else {
            // Lock and backup go in one commit.
            db::Transaction trans(m_conn);
            ReleaseOpenListIn(table);
            trans.Commit();
        }
    } catch (const db::EDatabaseError&) {
        // Nothing is lost: a lock that stays names this run, which is gone by the next start, so
        // the list is offered for recovery with its backup when it is opened next; an unsaved
        // list's table that stays is set aside for its user at the next start as a gone run's.
        // The commands that go on with another list release the open one in their own
        // transaction (ReleaseOpenListIn) and report such a failure instead.
    }
}

void TRecipientListStore::CloseDataSet()
{
    m_insert.reset();
    if (!m_dataSet->Active())
        return;
    try {
        m_dataSet->Cancel();
    } catch (const db::EDatabaseError&) {
        // The window posted or asked about a pending edit before the command began; what is
        // left of it cannot be stored where the list's table is dropped or replaced.
    }
    m_dataSet->Close();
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
    return m_conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("Name"), QuoteName(kStoreLists), QuoteName("ID")),
                         {m_table.mid(2).toInt()})
        .toString();
}

bool TRecipientListStore::WorkThreadReachesList() const
{
    return m_conn.TransactionLevel() == 0 && !m_conn.FileName().isEmpty() && m_conn.FileName() != QLatin1String(":memory:");
}

qint64 TRecipientListStore::RowCount()
{
    if (m_table.isEmpty())
        return 0;
    return m_conn.Scalar(QStringLiteral("SELECT count(*) FROM ") + QuoteName(m_table)).toLongLong();
}

qint64 TRecipientListStore::RowCountIfShort()
{
    if (m_table.isEmpty())
        return 0;
    // The ends of the keys are looked up in their tree; a count reads a whole index, which a run
    // about to start does not make the window wait for on a long list (-1: not counted; a list
    // read after the run is counted then, off the window's thread when long).
    const QString table = QuoteName(m_table), key = QuoteName("_ID");
    const QVariant low = m_conn.Scalar(QStringLiteral("SELECT min(%1) FROM %2").arg(key, table));
    if (low.isNull())
        return 0;
    const qint64 high = m_conn.Scalar(QStringLiteral("SELECT max(%1) FROM %2").arg(key, table)).toLongLong();
    if (high - low.toLongLong() + 1 >= CountOnThreadFrom)
        return -1;
    return RowCount();
}

bool TRecipientListStore::HasRows()
{
    if (m_table.isEmpty())
        return false;
    return !m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QuoteName(m_table))).isNull();
}

bool TRecipientListStore::PostPendingEdit(bool quietWhenTold)
{
    const auto state = m_dataSet->State();
    if (state != db::dsEdit && state != db::dsInsert) {
        m_refusalTold = false;
        return true;
    }
    // The grid's editor may still hold what was typed: it goes into the row first, so that a new
    // row with an address typed is not taken for an empty one.
    m_dataSet->UpdateRecord();
    // A row the grid appended (Down at the last row) and nobody typed into is no recipient: it
    // goes without being stored.
    if (state == db::dsInsert && !m_dataSet->Modified()) {
        m_dataSet->Cancel();
        return true;
    }
    for (;;) {
        try {
            m_dataSet->Post();
            m_refusalTold = false;
            return true;
        } catch (const db::EUpdateConflict& e) {
            // Nothing stays pending: the dataset cancelled the edit.
            m_refusalTold = false;
            TellUpdateConflict(e);
            return false;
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
            // One message for the refusal: the focus leaving the grid after a command met it
            // (the message box takes the focus, and the window system may report it later) does
            // not tell it again.
            if (!(quietWhenTold && m_refusalTold))
                ShowFailure(QStringLiteral("Die Änderung wurde nicht gespeichert."), e);
            m_refusalTold = true;
            return false;
        }
    }
}

void TRecipientListStore::TellUpdateConflict(const db::EUpdateConflict& conflict)
{
    // A row another program deleted is read away with the rest of the list (it would stay as an
    // empty row that cannot be written), then the user is told.
    if (dynamic_cast<const db::ERowDeleted*>(&conflict)) {
        Requery();
        Message(conflict.message() + QStringLiteral(" Die Liste wurde neu geladen."));
        return;
    }
    Message(conflict.message());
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
    QStringList names = m_table.isEmpty() ? QStringList() : m_conn.ColumnNames(m_table);
    names.removeIf([](const QString& name) { return IsEmailKeyColumn(name); });
    return names;
}

QStringList TRecipientListStore::ImportColumns() const
{
    QStringList result;
    for (const QString& f : GetFieldNames())
        if (!f.startsWith(QLatin1Char('_')) && !StoreSameName(f, "Status"))
            result << f;
    return result;
}

bool TRecipientListStore::IsFixedColumn(const QString& name)
{
    return FixedColumns.contains(name.trimmed(), Qt::CaseInsensitive) || name.trimmed().startsWith(QLatin1Char('_'));
}

QString TRecipientListStore::ColumnNameProblem(const QString& name) const
{
    return ColumnNameProblem(name, FoldedColumnNames(GetFieldNames()));
}

QSet<QString> TRecipientListStore::FoldedColumnNames(const QStringList& names)
{
    QSet<QString> folded;
    folded.reserve(names.size());
    for (const QString& n : names)
        folded.insert(FoldedColumnName(n));
    return folded;
}

QString TRecipientListStore::ColumnNameProblem(const QString& name, const QSet<QString>& existingFolded) const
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
    if (existingFolded.contains(n.toCaseFolded()))
        return QStringLiteral("Eine Spalte \"%1\" gibt es bereits.").arg(n);
    return {};
}

QString TRecipientListStore::ColumnRefusal(const QString& reason)
{
    return QStringLiteral("Diese Spalte konnte nicht erstellt werden. (") + reason + QLatin1Char(')');
}

bool TRecipientListStore::ColumnChangeFailed(const QString& lead)
{
    // The list stays open as it was.
    ReopenAfterFailure();
    try {
        throw;
    } catch (const db::EDatabaseError& e) {
        if (!e.IsKnown())
            throw;
        // The database itself refused (the disk full, the file read-only, another program): its
        // German cause, the database's own text after it.
        if (m_prompts)
            m_prompts->KnownError(db::FailureText(lead, e));
        return false;
    }
}

bool TRecipientListStore::AddColumn(const QString& name)
{
    if (m_table.isEmpty())
        return false;
    QString problem = ColumnNameProblem(name);
    if (problem.isEmpty()) {
        qsizetype shown = 0;
        for (const QString& f : GetFieldNames())
            shown += f.startsWith(QLatin1Char('_')) ? 0 : 1;
        if (shown >= MaxListColumns())
            problem = TooManyColumnsText();
    }
    if (!problem.isEmpty()) {
        Message(ColumnRefusal(problem));
        return false;
    }
    try {
        m_insert.reset();
        ExecuteChange(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(QuoteName(m_table), TextColumnDef(name.trimmed())));
    } catch (const db::EDatabaseError& e) {
        if (e.IsKnown())
            return ColumnChangeFailed(QStringLiteral("Diese Spalte konnte nicht erstellt werden."));
        // A name the database refuses: its own reason.
        Message(ColumnRefusal(e.message()));
        ReopenAfterFailure();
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
    db::TReadStamp stamp;
    std::vector<qint64> keys = CloseKeepingKeys(stamp);
    std::pair<qint64, qint64> counted{-1, -1};
    QString refusal;
    try {
        // The values move to a new column at the end and the old one goes: the table is written
        // twice, on a thread. The backup keeps no row for it: its column takes the new name.
        const QString table = m_table;
        const bool done = RunListWork(QStringLiteral("Die Spalte wird umbenannt ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
            try {
                c.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(QuoteName(table), TextColumnDef(to)));
            } catch (const db::EDatabaseError& e) {
                if (!e.IsKnown())
                    refusal = e.message();
                throw;
            }
            BeforeColumnRename(c, table, from, to);
            if (!InKeyRanges(c, table,
                             QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 > ?1 AND %4 <= ?2").arg(QuoteName(table), QuoteName(to), QuoteName(from), QuoteName("_ID")),
                             progress, 0, 0.6))
                return;
            c.Execute(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(QuoteName(table), QuoteName(from)));
            AfterColumnDrop(c, table);
            counted = RowsAndHighest(c, table);
            progress(1);
        });
        if (!done) {
            TakeKeptKeys(std::move(keys), stamp, counted.first, counted.second);
            ReopenAfterFailure(); // cancelled: nothing changed
            return false;
        }
    } catch (const db::EDatabaseError&) {
        if (!refusal.isEmpty()) {
            // A name the database refuses stops the rename with its own reason.
            Message(ColumnRefusal(refusal));
            ReopenAfterFailure();
            return false;
        }
        return ColumnChangeFailed(QStringLiteral("Die Spalte wurde nicht umbenannt."));
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    if (StoreSameName(m_sortField, from))
        m_sortField = to;
    SetStatement();
    // The same rows: the keys taken before are the snapshot's (no list of millions read here)
    // when no other connection committed since.
    TakeKeptKeys(std::move(keys), m_workStamp.Carry(stamp), counted.first, counted.second);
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
    const QString sortField = m_sortField;
    const bool sortDesc = m_sortDesc;
    if (StoreSameName(m_sortField, name.trimmed())) {
        m_sortField.clear();
        m_sortDesc = false;
        m_dataSet->Close();
        SetStatement();
    }
    bool done = true;
    try {
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        // The table is written anew without the column (and the backup keeps the rows whole
        // that it did not keep yet): on a thread.
        const db::TBookmark bm = m_dataSet->Active() ? m_dataSet->GetBookmark() : db::TBookmark();
        db::TReadStamp stamp;
        std::vector<qint64> keys = CloseKeepingKeys(stamp);
        std::pair<qint64, qint64> counted{-1, -1};
        const QString table = m_table, column = name.trimmed();
        done = RunListWork(QStringLiteral("Die Spalte wird entfernt ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
            BeforeColumnDrop(c, table, column);
            if (!progress(0.5))
                return;
            c.Execute(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(QuoteName(table), QuoteName(column)));
            AfterColumnDrop(c, table);
            counted = RowsAndHighest(c, table);
            progress(1);
        });
        if (done) {
            SetStatement();
            // The same rows: the keys taken before are the snapshot's (when no other connection
            // committed since).
            TakeKeptKeys(std::move(keys), m_workStamp.Carry(stamp), counted.first, counted.second);
            m_dataSet->Open();
            GoBackToRow(bm);
            PrepareInsertCommand();
        }
    } catch (const db::EDatabaseError&) {
        // The column stays, and so does the order by it.
        if (m_sortField != sortField) {
            m_sortField = sortField;
            m_sortDesc = sortDesc;
            m_dataSet->Close();
            SetStatement();
        }
        return ColumnChangeFailed(QStringLiteral("Die Spalte wurde nicht entfernt."));
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    if (!done) {
        // Cancelled: the column stays, and so does the order by it.
        m_sortField = sortField;
        m_sortDesc = sortDesc;
        m_dataSet->Close();
        SetStatement();
        ReopenAfterFailure();
        return false;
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
    m_emailColumn = -1;
    m_keyColumn = -1;
    m_valueColumns = 0;
    if (m_table.isEmpty())
        return;
    QStringList quoted, params;
    bool hasKey = false;
    for (const QString& c : m_conn.ColumnNames(m_table)) {
        hasKey = hasKey || IsEmailKeyColumn(c);
        if (c.startsWith(QLatin1Char('_')))
            continue;
        if (StoreSameName(c, "Status"))
            m_statusColumn = int(m_insertColumns.size());
        if (StoreSameName(c, "Email"))
            m_emailColumn = int(m_insertColumns.size());
        m_insertColumns << c;
        quoted << QuoteName(c);
        params << QStringLiteral("?");
    }
    m_valueColumns = int(m_insertColumns.size());
    // The row's address key goes in with it, made from its address, after the values.
    if (hasKey && m_emailColumn >= 0) {
        m_keyColumn = int(m_insertColumns.size());
        m_insertColumns << EmailKeyColumn;
        quoted << QuoteName(EmailKeyColumn);
        params << QStringLiteral("?");
    }
    m_insert = std::make_unique<db::Statement>(
        m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(QuoteName(m_table), quoted.join(','), params.join(',')));
    m_insertTable = m_table;
}

namespace {

// The values of a row as InsertValues reads them: the caller's texts (encoded here) ...
struct TTextValues {
    static constexpr bool kBytesKnown = false;
    const QStringList& values;
    QStringEncoder& encoder;
    qsizetype size() const { return values.size(); }
    QString Text(qsizetype i) const { return values.value(i); }
    // Whether value i is the address the duplicate test last made its key of.
    bool IsLookup(qsizetype i, const QString& email, QByteArrayView, bool fromUtf8) const
    {
        return !fromUtf8 && !email.isNull() && values[i] == email;
    }
    void AppendUtf8(QByteArray& text, qsizetype i) const
    {
        const QString& v = values[i];
        const qsizetype at = text.size();
        text.resize(at + encoder.requiredSpace(v.size()));
        char* const out = text.data() + at;
        text.resize(at + (encoder.appendToBuffer(out, v) - out));
    }
};

// ... or an imported row's UTF-8 texts behind its Status "0".
struct TImportedUtf8Values {
    static constexpr bool kBytesKnown = true;
    const QByteArrayView* values;
    qsizetype count;
    // The size of value i in UTF-8, and its bytes copied to out (that size).
    qsizetype Utf8Size(qsizetype i) const { return i == 0 ? 1 : values[i - 1].size(); }
    qsizetype CopyUtf8(char* out, qsizetype i) const
    {
        if (i == 0) {
            *out = '0';
            return 1;
        }
        if (!values[i - 1].isEmpty())
            std::memcpy(out, values[i - 1].data(), size_t(values[i - 1].size()));
        return values[i - 1].size();
    }
    qsizetype size() const { return count + 1; }
    QString Text(qsizetype i) const
    {
        return i == 0 ? QStringLiteral("0") : i <= count ? QString::fromUtf8(values[i - 1]) : QString();
    }
    bool IsLookup(qsizetype i, const QString&, QByteArrayView utf8, bool fromUtf8) const
    {
        return fromUtf8 && i > 0 && values[i - 1] == utf8;
    }
    void AppendUtf8(QByteArray& text, qsizetype i) const
    {
        if (i == 0)
            text += '0';
        else
            text.append(values[i - 1].data(), values[i - 1].size());
    }
};

} // namespace

bool TRecipientListStore::InsertRow(const QStringList& values, QString* error)
{
    const TTextValues row{values, m_insertEncoder};
    return InsertValues(row, error);
}

bool TRecipientListStore::AddImportedUtf8Row(const QByteArrayView* values, qsizetype count, QString* error)
{
    const TImportedUtf8Values row{values, count};
    return InsertValues(row, error);
}

template <typename TValues>
bool TRecipientListStore::InsertValues(const TValues& values, QString* error)
{
    if (!m_insert)
        PrepareInsertCommand();
    if (!m_insert)
        throw db::EDatabaseError(QStringLiteral("Es ist keine Empfängerliste geöffnet."));
    if (values.size() > m_valueColumns)
        throw db::EDatabaseError(QStringLiteral("Die Zeile hat %1 Werte, die Liste aber nur %2 Spalten.")
                                     .arg(values.size())
                                     .arg(m_valueColumns));
    auto rowMessage = [&values] {
        return QStringLiteral("Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"") + values.Text(0) +
               QLatin1Char('\'');
    };
    // Status as a number, every other value as UTF-8 text (missing values are empty).
    int status = 0;
    if (m_statusColumn >= 0) {
        const QString t = values.Text(m_statusColumn).trimmed();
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
        m_heldKeyColumn = m_keyColumn;
        m_heldGeneration = m_insertGeneration;
    }
    QByteArray& text = held ? m_heldText : m_insertText;
    QList<qsizetype>& ends = held ? m_heldEnds : m_insertEnds;
    if (!held) {
        text.resize(0);   // keeps its room for the next rows
        ends.resize(0);
    }
    const qsizetype columns = m_insertColumns.size();
    qsizetype emailFrom = 0, emailTo = 0;
    qsizetype i = 0;
    if constexpr (TValues::kBytesKnown) {
        // Values whose bytes are known take the row's room at once and are copied into it; the
        // key (the last column) follows as below.
        if (m_keyColumn < 0 || m_keyColumn == columns - 1) {
            const qsizetype valueColumns = m_keyColumn < 0 ? columns : m_keyColumn;
            const qsizetype given = std::min<qsizetype>(valueColumns, values.size());
            qsizetype bytes = 0;
            for (qsizetype c = 0; c < given; ++c) {
                if (c != m_statusColumn)
                    bytes += values.Utf8Size(c);
            }
            qsizetype at = text.size();
            text.resize(at + bytes);
            char* const data = text.data();
            for (; i < valueColumns; ++i) {
                if (i == m_emailColumn)
                    emailFrom = at;
                if (i != m_statusColumn && i < given)
                    at += values.CopyUtf8(data + at, i);
                if (i == m_emailColumn)
                    emailTo = at;
                ends.append(at);
            }
        }
    }
    for (; i < columns; ++i) {
        const qsizetype before = text.size();
        if (i == m_keyColumn) {
            // The key the duplicate test just made of this address, else from the address's
            // UTF-8 just written.
            if (m_emailColumn < values.size() && values.IsLookup(m_emailColumn, m_lookupEmail, m_lookupEmailUtf8, m_lookupFromUtf8))
                text += m_lookupKey;
            else
                AppendEmailKeyOfUtf8(text, text.constData() + emailFrom, emailTo - emailFrom);
        } else if (i != m_statusColumn && i < values.size()) {
            values.AppendUtf8(text, i);
        }
        if (i == m_emailColumn) {
            emailFrom = before;
            emailTo = text.size();
        }
        if (i == m_keyColumn)
            NoteRunKey(QByteArrayView(text.constData() + before, text.size() - before), true);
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
        NoteBulkInserted(m_insertTable, sqlite3_changes64(m_conn.Handle()));
        m_insert->Reset();
    } catch (const db::EDatabaseError& e) {
        try {
            m_insert->Reset();
        } catch (const db::EDatabaseError&) {
        }
        // The disk full, the file read-only or held by another program: no further row can go
        // in either, so the caller's bulk ends here; only a row the database refuses for its
        // own values is named as a row.
        if (e.IsKnown()) {
            m_bulkFailedKnown = m_bulkDepth > 0;
            throw;
        }
        if (m_keyColumn >= 0) {
            const qsizetype from = m_keyColumn == 0 ? 0 : ends[m_keyColumn - 1];
            NoteRunKey(QByteArrayView(text.constData() + from, ends[m_keyColumn] - from), false);
        }
        if (error)
            *error = rowMessage();
        BulkPiece();
        return false;
    }
    BulkPiece();
    return true;
}

bool TRecipientListStore::LookupKeyTooLong() const { return m_lookupKey.size() > TKeySet::MaxKeyBytes; }

bool TRecipientListStore::RunKeysCover() const { return m_runKeysOn && m_runKeys && m_bulkDepth > 0 && m_runKeysTable == m_table; }

void TRecipientListStore::NoteRunKey(QByteArrayView key, bool stored)
{
    if (!RunKeysCover() || key.isEmpty())
        return;
    if (!stored) {
        // A row the database refused: its key is nobody's (a row of the same key would have
        // been left out before it).
        m_runKeys->Remove(key);
        return;
    }
    if (m_runKeys->Size() >= RunKeysMax || key.size() > TKeySet::MaxKeyBytes) {
        // Longer bulks look the keys up in the list's index instead; memory stays bounded. So
        // does a key longer than the set tells apart. (The set stays, empty, so it is not begun
        // again.)
        m_runKeysOn = false;
        m_runKeys = std::make_unique<TKeySet>();
        return;
    }
    m_runKeys->Insert(key);
}

void TRecipientListStore::BindRow(db::Statement& st, int first, qsizetype columns, int statusColumn, const char* text,
                                  const qsizetype* ends, qsizetype from, int status)
{
    for (qsizetype i = 0; i < columns; ++i) {
        if (i == statusColumn)
            st.BindInt64(first + int(i) + 1, status);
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
            NoteBulkInserted(m_heldTable, sqlite3_changes64(m_conn.Handle()));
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
            if (e.IsKnown()) {
                m_bulkFailedKnown = m_bulkDepth > 0;
                throw;
            }
        }
    }
    for (qsizetype r = 0; r < rows; ++r) {
        try {
            BindRow(*m_heldOne, 0, columns, m_heldStatusColumn, text, ends + r * columns, from(r), m_heldStatus[r]);
            m_heldOne->Step();
            NoteBulkInserted(m_heldTable, sqlite3_changes64(m_conn.Handle()));
            m_heldOne->Reset();
        } catch (const db::EDatabaseError& e) {
            try {
                m_heldOne->Reset();
            } catch (const db::EDatabaseError&) {
            }
            if (e.IsKnown()) {
                m_bulkFailedKnown = m_bulkDepth > 0;
                throw;
            }
            if (m_heldKeyColumn >= 0) {
                const qsizetype k = r * columns + m_heldKeyColumn;
                const qsizetype f = k == 0 ? 0 : ends[k - 1];
                NoteRunKey(QByteArrayView(text + f, ends[k] - f), false);
            }
            QStringList values;
            for (qsizetype i = 0; i < columns; ++i) {
                if (i == m_heldKeyColumn)
                    continue;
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
    if (!StoreSameName(column, "Email"))
        throw std::invalid_argument("the duplicate test compares addresses only");
    if (m_table.isEmpty())
        return false;
    if (!m_insert)
        PrepareInsertCommand();
    if (m_keyColumn < 0)
        MakeKeysForLookUp();
    // (a blank address has an empty key: never a duplicate)
    return m_keyColumn >= 0 && HasEmailKey(value);
}

void TRecipientListStore::MakeKeysForLookUp()
{
    // A list opened without its keys (the user did not wait for them, or another program wrote
    // it since) that is looked through before PrepareDuplicateTest made them: they are made
    // here, inside the caller's transaction, rows held back by a bulk first (so that they get
    // theirs too).
    if (m_emailColumn < 0)
        return;
    InsertHeldRows();
    EnsureEmailKey(m_conn, m_table);
    m_keysDeclinedFor.clear();
    PrepareInsertCommand();
}

bool TRecipientListStore::IsDuplicateEmailUtf8(QByteArrayView email)
{
    if (m_table.isEmpty())
        return false;
    if (!m_insert)
        PrepareInsertCommand();
    if (m_keyColumn < 0)
        MakeKeysForLookUp();
    if (m_keyColumn < 0)
        return false;
    m_lookupKey.resize(0);
    AppendEmailKeyOfUtf8(m_lookupKey, email.data(), email.size());
    // The row that is inserted next (when it is not a duplicate) takes this key as it is.
    m_lookupEmail = QString();
    m_lookupEmailUtf8.resize(0); // (keeps its room)
    m_lookupEmailUtf8.append(email.data(), email.size());
    m_lookupFromUtf8 = true;
    return m_lookupKey.isEmpty() ? false : HasLookupKey();
}

bool TRecipientListStore::HasEmailKey(const QString& email)
{
    m_lookupKey.resize(0);
    AppendEmailKeyUtf8(m_lookupKey, email);
    // The row that is inserted next (when it is not a duplicate) takes this key as it is.
    m_lookupEmail = email;
    m_lookupFromUtf8 = false;
    if (m_lookupKey.isEmpty())
        return false;
    return HasLookupKey();
}

bool TRecipientListStore::HasLookupKey()
{
    // A bulk into an empty list that tests for duplicates before its first row holds the keys it
    // writes (held rows' included): then they are all the list's keys while it runs.
    if (!m_runKeysOn && !m_runKeys && m_bulkDepth > 0 && m_bulkStartChanges >= 0 && m_runKeysTable == m_table &&
        m_heldStatus.isEmpty() && sqlite3_total_changes64(m_conn.Handle()) == m_bulkStartChanges) {
        m_runKeys = std::make_unique<TKeySet>();
        m_runKeys->Reserve(std::min<qint64>(m_bulkRowsAhead, RunKeysMax), std::max<qsizetype>(m_lookupKey.size(), 16) + 8);
        m_runKeysOn = true;
    }
    if (RunKeysCover() && !LookupKeyTooLong())
        return m_runKeys->Contains(m_lookupKey);
    // The rows a bulk holds back are looked at where they wait; they are not written for it.
    if (m_heldKeyColumn >= 0 && m_heldTable == m_table) {
        const qsizetype columns = m_heldColumns.size();
        const qsizetype* ends = m_heldEnds.constData();
        for (qsizetype r = 0; r < m_heldStatus.size(); ++r) {
            const qsizetype i = r * columns + m_heldKeyColumn;
            const qsizetype from = i == 0 ? 0 : ends[i - 1];
            if (QByteArrayView(m_heldText.constData() + from, ends[i] - from) == QByteArrayView(m_lookupKey))
                return true;
        }
    }
    // Keys another program wrote no value for, or whose address the grid changed, are made
    // first: once per bulk (nothing else writes the list while it runs), else at every look-up.
    if (m_keysKnownGeneration != m_insertGeneration || m_bulkDepth == 0) {
        // Another program that made the table anew (or copied it over) took the key's trigger
        // with it: every key is made again, once per change of the schema.
        const qint64 schema = m_conn.Scalar(QStringLiteral("PRAGMA schema_version")).toLongLong();
        if (schema != m_keysTrustedSchema || m_keysTrustedTable != m_table) {
            if (!EmailKeysTrusted(m_conn, m_table))
                EnsureEmailKey(m_conn, m_table);
            m_keysTrustedSchema = m_conn.Scalar(QStringLiteral("PRAGMA schema_version")).toLongLong();
            m_keysTrustedTable = m_table;
        }
        FillEmailKeys(m_conn, m_table);
        m_keysKnownGeneration = m_bulkDepth > 0 ? m_insertGeneration : -1;
    }
    // A bulk into an empty list builds the key's index at its end: a look-up wants it now.
    RestoreEmailIndex(false);
    // One statement for the run: prepared again only for another list.
    if (!m_keyLookup || m_keyLookupTable != m_table) {
        m_keyLookup.reset();
        m_keyLookup = std::make_unique<db::Statement>(
            m_conn, QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1 LIMIT 1").arg(QuoteName(m_table), QuoteName(EmailKeyColumn)));
        m_keyLookupTable = m_table;
    }
    m_keyLookup->BindUtf8(1, m_lookupKey, false);
    bool found = false;
    try {
        found = m_keyLookup->Step();
    } catch (...) {
        try {
            m_keyLookup->Reset();
        } catch (const db::EDatabaseError&) {
        }
        throw;
    }
    m_keyLookup->Reset();
    return found;
}

void TRecipientListStore::BeginBulkInsert(std::function<void(const QStringList& values)> onRefusedRow)
{
    if (m_bulkDepth == 0) {
        m_keysKnownGeneration = -1;
        m_bulkFailedKnown = false;
        // The rows the list holds now, with the database's data_version: from the keys the grid
        // read when nothing has changed a row since, else counted when the list is short.
        // Before the transaction, so it reads nothing of the database while it is held.
        m_bulkTable = m_table;
        m_bulkRowsBefore = -1;
        m_bulkBeforeVersion = -1;
        m_bulkInserted = 0;
        if (!m_table.isEmpty()) {
            try {
                m_bulkBeforeVersion = m_conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
                const qint64 shown = m_dataSet->ExactRowCount();
                m_bulkRowsBefore = shown >= 0 ? shown : RowCountIfShort();
            } catch (const db::EDatabaseError&) {
                m_bulkRowsBefore = -1;
                m_bulkBeforeVersion = -1;
            }
        }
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
        m_bulkPieceStart = BulkNow();
        m_bulkNextLook = 0;
        m_bulkStartChanges = -1;
        m_bulkRowsAhead = 0;
        m_runKeys.reset();
        m_runKeysOn = false;
        m_runKeysTable.clear();
        try {
            if (!m_table.isEmpty() && m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QuoteName(m_table))).isNull()) {
                m_bulkStartChanges = sqlite3_total_changes64(m_conn.Handle());
                // Every row of the list will be one of this bulk's: a duplicate test before its
                // first row looks up the keys the bulk writes, held here (see HasEmailKey).
                m_runKeysTable = m_table;
            }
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
    // log, see BulkPiece): the index of its address key is built once at the end (sorted, each
    // page written once) instead of row by row, where every row touches another page of it and a
    // big list writes the same pages to the log again and again. The index is dropped in the
    // bulk's first transaction only, so a bulk that never commits leaves it in place; it comes
    // back before anything looks through it (IsDuplicate), before a piece is committed for
    // others, and at the end of the bulk.
    if (m_table.isEmpty() || m_bulkLevel != 1 || !m_bulkOpen || !m_bulkWal || OthersOnDatabase())
        return;
    try {
        if (!m_conn.Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QuoteName(m_table))).isNull())
            return;
        const QString index = KeyIndexOf(m_conn, m_table);
        if (index.isEmpty())
            return;
        m_conn.Execute(QStringLiteral("DROP INDEX %1").arg(QuoteName(index)));
        m_bulkDeferredIndex = m_table;
    } catch (const db::EDatabaseError&) {
        // The rows go in with the index as it is.
    }
}

void TRecipientListStore::RestoreEmailIndex(bool heldRowsFirst)
{
    if (m_bulkDeferredIndex.isEmpty())
        return;
    if (heldRowsFirst)
        InsertHeldRows();
    const QString table = m_bulkDeferredIndex;
    m_bulkDeferredIndex.clear();
    // The bulk gave every row its key: the index comes first, so the look for keys still
    // unknown goes through it rather than through every row.
    if (KeyIndexOf(m_conn, table).isEmpty())
        m_conn.Execute(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                           .arg(QuoteName(FreeSchemaName(m_conn, table + QStringLiteral("_EmailKey"))), QuoteName(table),
                                QuoteName(EmailKeyColumn)));
    EnsureEmailKey(table);
}

void TRecipientListStore::EndBulkInsert()
{
    if (m_bulkDepth == 0)
        return;
    if (--m_bulkDepth == 0) {
        struct Forget {
            TRecipientListStore& s;
            ~Forget()
            {
                s.m_onRefusedRow = nullptr;
                s.m_bulkRowsAhead = 0;
                s.m_runKeys.reset();
                s.m_runKeysOn = false;
            }
        } forget{*this};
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
        if (m_bulkOpen && (sqlite3_get_autocommit(m_conn.Handle()) || m_conn.TransactionLevel() < m_bulkLevel)) {
            // SQLite rolled the bulk's open piece back after a failure of the database (a full
            // disk): its rows are gone, and so is the drop of the key's index. The pieces
            // committed before stay.
            m_bulkOpen = false;
            m_bulkDeferredIndex.clear();
            while (m_conn.TransactionLevel() >= m_bulkLevel) {
                try {
                    m_conn.RollbackTrans();
                } catch (const db::EDatabaseError&) {
                    break;
                }
            }
            m_bulkFilledRows = -1;
            m_bulkFilledVersion = -1;
            if (failure)
                std::rethrow_exception(failure);
            // The caller was told of that failure when it happened; otherwise it is told now.
            if (!m_bulkFailedKnown)
                throw db::EDatabaseError(QStringLiteral("Die Datenbank hat die zuletzt eingefügten Einträge nach einem Fehler "
                                                        "verworfen."),
                                         SQLITE_IOERR);
            return;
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
            m_bulkFilledChanges = -1;
            // The list holds the rows it held at the start and the rows the bulk inserted, all
            // now committed (the bulk's own transaction, not one its caller may still undo),
            // when no other connection has written since the start.
            if (m_bulkLevel == 1 && m_bulkRowsBefore >= 0 && m_bulkInserted >= 0 && m_bulkTable == m_table &&
                m_bulkBeforeVersion >= 0) {
                try {
                    const qint64 version = m_conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
                    if (version == m_bulkBeforeVersion) {
                        m_bulkFilledVersion = version;
                        m_bulkFilledRows = m_bulkRowsBefore + m_bulkInserted;
                        m_bulkFilledChanges = m_conn.ChangeCount();
                    }
                } catch (const db::EDatabaseError&) {
                    m_bulkFilledVersion = -1;
                    m_bulkFilledRows = -1;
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

qint64 TRecipientListStore::BulkNow()
{
    if (BulkClock)
        return BulkClock();
    if (!m_bulkTimer.isValid())
        m_bulkTimer.start();
    return m_bulkTimer.elapsed();
}

void TRecipientListStore::BulkPiece()
{
    // Other programs on the database wait while this one writes, and with the rollback journal
    // they cannot even read once the pages no longer fit the cache. A long bulk therefore ends
    // its transaction every BulkPieceMs and lets go of the lock for a moment, so their reads,
    // posts and sent marks go through in between. Only a bulk that began the transaction does;
    // inside someone else's transaction the rows stay in it.
    if (m_bulkDepth == 0 || m_bulkLevel != 1 || m_bulkPieceStart < 0)
        return;
    const qint64 elapsed = BulkNow() - m_bulkPieceStart;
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
            if (!e.IsBusy()) {
                m_bulkFailedKnown = e.IsKnown();
                throw;
            }
            m_bulkPieceStart = BulkNow();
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
    m_bulkPieceStart = BulkNow();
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

namespace {
// Removes the rows with these keys (sorted) from a list table on a work thread's connection:
// one statement per run of consecutive keys, at most a piece of them each, with progress
// (from..to) and "Abbrechen" between the pieces. False when cancelled.
bool DeleteKeyRuns(db::Connection& c, const QString& table, const std::vector<qint64>& sorted,
                   const TRecipientListStore::TListWorkProgress& progress, double from, double to, qint64& deleted)
{
    db::Statement range(c, QStringLiteral("DELETE FROM %1 WHERE %2 BETWEEN ?1 AND ?2").arg(QuoteName(table), QuoteName("_ID")));
    sqlite3_stmt* h = range.Handle();
    constexpr size_t piece = 20000;
    for (size_t first = 0, end; first < sorted.size(); first = end) {
        if (!progress(from + (to - from) * double(first) / double(sorted.size())))
            return false;
        end = first + 1;
        while (end < sorted.size() && end - first < piece && sorted[end] <= sorted[end - 1] + 1)
            ++end;
        sqlite3_bind_int64(h, 1, sorted[first]);
        sqlite3_bind_int64(h, 2, sorted[end - 1]);
        range.Step();
        deleted += sqlite3_changes64(c.Handle());
        range.Reset();
    }
    return progress(to);
}
} // namespace

qint64 TRecipientListStore::DeleteRows(const QList<qint64>& ids)
{
    return DeleteRows(ids.size(), [&ids](const std::function<void(qint64)>& take) {
        for (const qint64 id : ids)
            take(id);
    });
}

qint64 TRecipientListStore::DeleteRows(qsizetype count, const TIdSource& idSource, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    if (m_table.isEmpty() || count <= 0)
        return 0;
    const auto sortedIds = [&idSource, count] {
        std::vector<qint64> sorted;
        sorted.reserve(size_t(count));
        idSource([&sorted](qint64 id) { sorted.push_back(id); });
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    qint64 deleted = 0;
    std::optional<std::vector<qint64>> keys;
    db::TReadStamp stamp;
    const bool many = count > StatusBatchSize;
    if (many && WorkThreadReachesList()) {
        // Many rows (a selection of the whole list), each kept by the backup as it goes: read,
        // sorted and removed by a thread while the window runs on, with progress and
        // "Abbrechen"; all or nothing.
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        const QString table = m_table;
        // The rows left are read there too, in the list's order, for the snapshot.
        TListKeys left;
        const auto readLeft = ListKeysReader(left);
        const double share = readLeft ? 0.7 : 1;
        const bool done = RunListWork(QStringLiteral("Die Reihen werden entfernt ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
            deleted = 0;
            if (!DeleteKeyRuns(c, table, sortedIds(), progress, 0, share, deleted))
                return;
            if (readLeft)
                readLeft(c, progress, share, 1);
            else
                progress(1);
        });
        if (!done) {
            if (cancelled)
                *cancelled = true;
            return 0; // no row was removed
        }
        TakeListKeys(left, ReadByWork(m_workStamp));
        Requery();
        return deleted;
    }
    {
        // In the connection's own page cache: a larger one (8 MiB) costs more in the fresh memory
        // it takes than it saves in pages written and read again, with either journal.
        // With the write-ahead log, the log of such a delete is long: the commit copies it into
        // the database after its own sync (SQLite checkpoints a log of more than 1000 pages in the
        // commit that makes it). The commit is as durable either way; the copy is left to a
        // thread of its own (CheckpointInBackground).
        recipients::TCheckpointLater later(m_conn, many);
        db::Transaction trans(m_conn);
        // One statement for each run of consecutive keys, in key order: no text of thousands of
        // keys to parse, and neighbouring rows deleted one after the other.
        const std::vector<qint64> sorted = sortedIds();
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
        // (In the transaction, which holds the write lock: the keys left are the list's then.)
        if (keys)
            stamp = m_conn.Stamp();
        trans.Commit();
    }
    if (keys)
        m_dataSet->SetKnownKeys(std::move(*keys), stamp);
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
    if (sql.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive)) {
        ReopenAfterColumnChange();
        return;
    }
    Requery();
    PrepareInsertCommand();
}

void TRecipientListStore::GoBackToRow(const QByteArray& bm)
{
    if (bm.isEmpty() || !m_dataSet->BookmarkValid(bm))
        return;
    try {
        m_dataSet->GotoBookmark(bm);
    } catch (const db::EDatabaseError&) {
        // The row went meanwhile: the list stays on the row it opened on.
    }
}

void TRecipientListStore::ReopenAfterColumnChange()
{
    // The list's statement names its columns: it is made anew, on the row that was current.
    const db::TBookmark bm = m_dataSet->Active() ? m_dataSet->GetBookmark() : db::TBookmark();
    m_dataSet->Close();
    SetStatement();
    m_dataSet->Open();
    GoBackToRow(bm);
    PrepareInsertCommand();
}

// ------------------------------------------------------------------ status

bool TRecipientListStore::SetStatusOfIds(const QList<qint64>& ids, int status)
{
    return SetStatusOfIds(ids.size(), [&ids](const std::function<void(qint64)>& take) {
        for (const qint64 id : ids)
            take(id);
    }, status);
}

bool TRecipientListStore::SetStatusOfIds(qsizetype count, const TIdSource& idSource, int status)
{
    if (m_table.isEmpty() || count <= 0 || status < 0 || status > 2)
        return false;
    const auto idsOf = [&idSource, count] {
        QList<qint64> ids;
        ids.reserve(count);
        idSource([&ids](qint64 id) { ids << id; });
        return ids;
    };
    if (m_prompts)
        m_prompts->Busy(true);
    bool ok = true, cancelled = false;
    db::TReadStamp keys;
    db::TWorkStamp work{-1, -1};
    bool onThread = false;
    TListKeys read;
    try {
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        keys = KeysBeforeStatusChange();
        if (count > StatusBatchSize && WorkThreadReachesList()) {
            // Many rows (a selection of the whole list): read and set by a thread while the window
            // runs on, with progress and "Abbrechen"; all or nothing. When the change may move
            // rows (the list ordered by the status), the thread reads the list's keys afterwards.
            onThread = true;
            cancelled = !SetStatusOnThread(m_prompts, m_conn, m_table, std::function<QList<qint64>()>(idsOf), status,
                                           keys.Valid() ? TAfterStatus() : TAfterStatus(ListKeysReader(read)), &work);
        } else {
            const QList<qint64> ids = idsOf();
            db::Transaction trans(m_conn);
            for (qsizetype from = 0; from < ids.size(); from += StatusBatchSize)
                m_conn.Execute(StatusUpdateSql(m_table, status, ids, from, std::min<qsizetype>(StatusBatchSize, ids.size() - from)));
            trans.Commit();
        }
    } catch (const db::EDatabaseError& e) {
        ok = false;
        ShowFailure(QStringLiteral("Der Status wurde nicht geändert."), e);
    }
    if (m_prompts)
        m_prompts->Busy(false);
    if (cancelled)
        return false; // nothing changed: the list shows what it showed
    if (ok) {
        // (This connection's own commit leaves its data_version as it was; a thread's is
        // carried over by the work's stamp.)
        TakeListKeys(read, ReadByWork(work));
        RereadAfterStatusChange(onThread ? work.Carry(keys) : keys);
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

namespace {
// The status of every row of a long list that meets `condition` (empty: every row), set by a
// thread while the window runs on, with progress and "Abbrechen"; all or nothing. Result: none
// for a short list or a connection a thread cannot share (the caller sets it on its own), else
// whether it was done (false: cancelled, nothing changed). The caller has ended any edit.
std::optional<bool> SetStatusOfLongList(IListPrompts* prompts, db::Connection& conn, const QString& table, int status,
                                        const QString& condition, const TAfterStatus& after, db::TWorkStamp& stamp)
{
    if (table.isEmpty() || conn.TransactionLevel() > 0 || conn.FileName().isEmpty() || conn.FileName() == QLatin1String(":memory:"))
        return std::nullopt;
    // (Each end its own statement: SQLite looks up a lone min() or max() of the key, but
    // scans every row for both in one.)
    const QList<QVariantList> range = conn.Select(QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)").arg(QuoteName("_ID"), QuoteName(table)));
    if (range.value(0).value(0).isNull() || range[0][1].toLongLong() - range[0][0].toLongLong() < StatusBatchSize)
        return std::nullopt;
    return SetStatusWhereOnThread(prompts, conn, table, status, condition, after, &stamp);
}
} // namespace

void TRecipientListStore::MarkAllSentAsUnsent()
{
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    const db::TReadStamp keys = KeysBeforeStatusChange();
    TListKeys read;
    db::TWorkStamp work;
    if (const std::optional<bool> done = SetStatusOfLongList(m_prompts, m_conn, m_table, 0, QStringLiteral("Status = 1"),
                                                             keys.Valid() ? TAfterStatus() : TAfterStatus(ListKeysReader(read)), work)) {
        if (*done) {
            TakeListKeys(read, ReadByWork(work));
            RereadAfterStatusChange(work.Carry(keys));
        }
        return;
    }
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %2 = 1").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::MarkAllBlockedAsUnsent()
{
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    const db::TReadStamp keys = KeysBeforeStatusChange();
    TListKeys read;
    db::TWorkStamp work;
    if (const std::optional<bool> done = SetStatusOfLongList(m_prompts, m_conn, m_table, 0, QStringLiteral("Status = 2"),
                                                             keys.Valid() ? TAfterStatus() : TAfterStatus(ListKeysReader(read)), work)) {
        if (*done) {
            TakeListKeys(read, ReadByWork(work));
            RereadAfterStatusChange(work.Carry(keys));
        }
        return;
    }
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %2 = 2").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::MarkAllAsBlocked()
{
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    const db::TReadStamp keys = KeysBeforeStatusChange();
    TListKeys read;
    db::TWorkStamp work;
    if (const std::optional<bool> done = SetStatusOfLongList(m_prompts, m_conn, m_table, 2, QString(),
                                                             keys.Valid() ? TAfterStatus() : TAfterStatus(ListKeysReader(read)), work)) {
        if (*done) {
            TakeListKeys(read, ReadByWork(work));
            RereadAfterStatusChange(work.Carry(keys));
        }
        return;
    }
    ExecuteChange(QStringLiteral("UPDATE %1 SET %2 = 2").arg(QuoteName(m_table), QuoteName("Status")));
}

void TRecipientListStore::RemoveEmptyAddresses()
{
    if (m_table.isEmpty())
        return;
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 IS NULL OR %2 = ''").arg(QuoteName(m_table), QuoteName("Email"));
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    if (m_dataSet->Active() && m_dataSet->RecordCount() > StatusBatchSize && WorkThreadReachesList()) {
        // A long list: the rows are looked for and removed by a thread while the window runs on,
        // with progress and "Abbrechen" (nothing removed then), and the keys of the rows left
        // read there too.
        TListKeys left;
        const auto readLeft = ListKeysReader(left);
        if (!RunListWork(QStringLiteral("Die Reihen werden entfernt ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
                c.Execute(sql);
                if (!progress(0.7))
                    return;
                if (readLeft)
                    readLeft(c, progress, 0.7, 1);
            }))
            return;
        TakeListKeys(left, ReadByWork(m_workStamp));
        Requery();
        PrepareInsertCommand();
        return;
    }
    ExecuteChange(sql);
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
    Reorder(field, StoreSameName(field, m_sortField) && !m_sortDesc);
}

void TRecipientListStore::ApplyOrder(const QString& field, bool descending)
{
    if (m_table.isEmpty())
        return;
    if (!field.isEmpty() && !GetFieldNames().contains(field, Qt::CaseInsensitive))
        return; // the remembered field is gone
    Reorder(field, !field.isEmpty() && descending);
}

bool TRecipientListStore::Reorder(const QString& field, bool descending)
{
    const QString oldField = m_sortField;
    const bool oldDesc = m_sortDesc;
    m_sortField = field;
    m_sortDesc = descending;
    // A long list is sorted by a thread while the window runs on (the first step of the sorted
    // statement sorts every row), with progress and "Abbrechen"; the snapshot takes its keys.
    // Cancelled or failed, the list stays in the order it had.
    TListKeys keys;
    if (m_dataSet->Active() && m_dataSet->RecordCount() > StatusBatchSize && WorkThreadReachesList()) {
        const auto read = ListKeysReader(keys);
        bool done = !read;
        try {
            if (read)
                done = RunListWork(QStringLiteral("Die Empfängerliste wird sortiert ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
                    read(c, progress, 0, 1);
                });
        } catch (...) {
            m_sortField = oldField;
            m_sortDesc = oldDesc;
            throw;
        }
        if (!done) {
            m_sortField = oldField;
            m_sortDesc = oldDesc;
            return false;
        }
    }
    m_dataSet->Close();
    SetStatement();
    TakeListKeys(keys, ReadByWork(m_workStamp));
    m_dataSet->Open();
    return true;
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
    if (m_dataSet->Active())
        m_dataSet->CheckBrowseMode();
    if (m_dataSet->Active() && m_dataSet->RecordCount() > StatusBatchSize && WorkThreadReachesList()) {
        // A long list: every address is checked, the rows with an invalid one removed and the
        // keys of the rows left read by a thread while the window runs on, with progress and
        // "Abbrechen" (nothing removed then).
        TListKeys left;
        const auto readLeft = ListKeysReader(left);
        const QString table = m_table;
        const qint64 rows = std::max(1, m_dataSet->RecordCount());
        qint64 removed = 0;
        if (!RunListWork(QStringLiteral("Die Reihen werden entfernt ..."), [&](db::Connection& c, const TListWorkProgress& progress) {
                removed = 0;
                std::vector<qint64> invalid;
                {
                    db::Statement read(c, QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(QuoteName("_ID"), QuoteName("Email"), QuoteName(table)));
                    qint64 seen = 0;
                    while (read.Step()) {
                        if (!IsValidAddress(read.Column(1).toString()))
                            invalid.push_back(read.Column(0).toLongLong());
                        if (++seen % 65536 == 0 && !progress(0.4 * std::min(1.0, double(seen) / double(rows))))
                            return;
                    }
                }
                const double share = readLeft ? 0.7 : 1;
                if (!DeleteKeyRuns(c, table, invalid, progress, 0.4, share, removed))
                    return;
                if (readLeft)
                    readLeft(c, progress, share, 1);
            }))
            return 0;
        TakeListKeys(left, ReadByWork(m_workStamp));
        Requery();
        return int(removed);
    }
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
    qint64 removed = 0;
    bool cancelled = false;
    try {
        removed = DeleteRows(invalid.size(), [&invalid](const std::function<void(qint64)>& take) {
            for (const qint64 id : invalid)
                take(id);
        }, &cancelled);
    } catch (...) {
        if (m_prompts)
            m_prompts->Busy(false);
        Requery();
        throw;
    }
    if (m_prompts)
        m_prompts->Busy(false);
    // (Many rows are removed by a thread, which "Abbrechen" stops: then none is.)
    return cancelled ? 0 : int(removed);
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
    result.totalChanges = conn.ChangeCount();
    const QString t = QuoteName(table), key = QuoteName("_ID");
    result.statement = QStringLiteral("SELECT * FROM %1 WHERE %2 IN (SELECT Id FROM %3) ORDER BY (SELECT Place FROM %3 WHERE Id = %1.%2)")
                           .arg(t, key, shownTable);
}

} // namespace

TDuplicateRows TRecipientListStore::FindDuplicates(db::Connection& conn, const QString& table)
{
    // One pass over the rows in the order of the address key's index (equal keys by _ID), in one
    // transaction: rows of the same key follow each other there, and the groups come in the
    // order of their keys. Keys not known yet are made first.
    db::Transaction trans(conn);
    EnsureEmailKey(conn, table);
    TDuplicateRows result;
    {
        db::Statement st(conn, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %2 > '' ORDER BY %2, %1")
                                   .arg(QuoteName("_ID"), QuoteName(EmailKeyColumn), QuoteName(table)));
        sqlite3_stmt* h = st.Handle();
        std::string current;
        std::vector<qint64> run;
        const auto flush = [&] {
            if (run.size() > 1) {
                for (size_t i = 0; i < run.size(); ++i) {
                    result.shown.push_back(run[i]);
                    if (i + 1 < run.size())
                        result.autoSelected << run[i];
                }
                result.groupEnds.push_back(qint64(result.shown.size()));
            }
            run.clear();
        };
        while (st.Step()) {
            const char* key = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
            const size_t size = size_t(sqlite3_column_bytes(h, 1));
            const qint64 id = sqlite3_column_int64(h, 0);
            if (run.empty() || current.size() != size || std::memcmp(current.data(), key, size) != 0) {
                flush();
                current.assign(key, size);
            }
            run.push_back(id);
        }
        flush();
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
    if (found.totalChanges < 0 || conn.ChangeCount() != found.totalChanges + deletedCount ||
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
