/*
 * Searches one folder tree, or every mounted volume, on a worker thread for entries whose names
 * fit ';'-separated wildcard masks and whose size and dates fall within the TOrvSearchOptions
 * bounds. StatAt fills a TFindData from statx, TOrvSearchOptions::Matches judges it, and
 * TOrvFileSearchThread walks the tree through either the Enumerate hook or its own directory
 * reads. Call queues Found and Progress paths, and Flush hands them to the main thread in batches.
 * run ends with a final Flush before Ended is queued. A shared State lets the main thread stop the
 * walk (Stop) or drop delivery (Released), even after the thread object has deleted itself.
 */
#include "controls/shell/OrvFileSearch.h"
#include "platform/app/EventGuard.h"

#include "platform/app/Synchronize.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds and nanoseconds become whole milliseconds, with the nanoseconds truncated: 2 s and
// 999999999 ns give 2999.
qint64 Msecs(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Stats name relative to the open folder dirFd (or the current directory with AT_FDCWD). It does
// not follow a final symbolic link or trigger an automount, so a link is reported as a link. On
// failure it returns false and leaves data untouched.
bool StatAt(int dirFd, const char* name, TFindData& d)
{
    struct statx sx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    d.IsDir = S_ISDIR(sx.stx_mode);
    d.IsSymLink = S_ISLNK(sx.stx_mode);
    // Folders count as size 0, so a MinFileSize above 0 rules out every folder in Matches.
    d.Size = d.IsDir ? 0 : qint64(sx.stx_size);
    // Not every file system records a birth time. -1 marks it as absent, and Matches then skips
    // the creation bounds.
    d.CreationTime = (sx.stx_mask & STATX_BTIME) ? Msecs(sx.stx_btime) : -1;
    d.AccessTime = Msecs(sx.stx_atime);
    d.WriteTime = Msecs(sx.stx_mtime);
    // The major number goes in the high 32 bits and the minor in the low ones, giving one value
    // that Descend compares to keep a search on one volume.
    d.Device = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    return true;
}

// File systems that hold no user files.
bool IsPseudoFileSystem(const QByteArray& type)
{
    // Compared exactly against QStorageInfo::fileSystemType(), so the two "fuse." entries match
    // only those subtypes.
    static const QList<QByteArray> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "debugfs", "tracefs",
        "mqueue", "hugetlbfs", "configfs", "fusectl", "bpf", "autofs", "binfmt_misc", "nsfs", "rpc_pipefs",
        "efivarfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "ramfs", "squashfs"};
    return pseudo.contains(type);
}

} // namespace

// Reads every name before stat-ing any, then sorts by raw bytes, so the callback sees entries in
// byte order. "." and ".." are passed on with only Name set; any other entry is passed only when
// its stat succeeds. Returning false from each ends the walk, and an unopenable folder yields
// nothing.
void EnumerateFolder(const QString& dir, const std::function<bool(const TFindData&)>& each)
{
    const QByteArray encoded = QFile::encodeName(dir);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // fdopendir takes over fd, so only its failure path closes fd by hand; closedir later closes
    // both.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<QByteArray> names;
    while (dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    std::sort(names.begin(), names.end());
    for (const QByteArray& n : names) {
        TFindData data;
        data.Name = QFile::decodeName(n);
        if (n != "." && n != ".." && !StatAt(fd, n.constData(), data))
            continue;
        if (!each(data))
            break;
    }
    ::closedir(d);
}

// Trailing slashes are cut (never the lone "/"), and Name becomes the last component: "/home/x/"
// gives "x", and "/" gives an empty Name. A relative path is resolved against the current
// directory.
bool FindDataOf(const QString& path, TFindData& data)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    data.Name = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    return StatAt(AT_FDCWD, QFile::encodeName(p).constData(), data);
}

// Turns a day count since 1899-12-30, with the time of day as the fraction, into UTC milliseconds,
// reading it as local time: 1.5 is 1899-12-31 12:00 local. The floor keeps the fraction positive
// for negative values: -0.25 is day -1 at 18:00, 1899-12-29.
qint64 DateTimeToUtcMsecs(double dateTime)
{
    const double days = std::floor(dateTime);
    const qint64 msOfDay = qint64(std::llround((dateTime - days) * 86400000.0));
    const QDateTime local(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0), Qt::LocalTime);
    return local.addMSecs(msOfDay).toMSecsSinceEpoch();
}

// An empty filter means "*". Pieces are split at ';' and trimmed. The first empty piece ends the
// list ("a;;b" keeps only "a"), and at most 255 pieces are kept. A piece without '*' or '?'
// matches anywhere in the name: "doc" becomes "*doc*".
void TOrvSearchOptions::SetFilter(const QString& value)
{
    m_filter = value.isEmpty() ? QStringLiteral("*") : value;
    m_masks.clear();
    const QStringList pieces = m_filter.split(QLatin1Char(';'));
    for (int i = 0; i < pieces.size() && i < 255; ++i) {
        QString piece = pieces[i].trimmed();
        if (piece.isEmpty())
            break;
        if (!piece.contains(QLatin1Char('*')) && !piece.contains(QLatin1Char('?')))
            piece = QLatin1Char('*') + piece + QLatin1Char('*');
        m_masks << piece;
    }
    // The masks are also kept in file-name encoding, so NameMatches can run fnmatch on raw names
    // without converting each one.
    m_masks8.clear();
    for (const QString& m : std::as_const(m_masks))
        m_masks8 << QFile::encodeName(m);
}

bool TOrvSearchOptions::NameMatches(const QByteArray& name) const
{
    // Any one mask is enough, and FNM_CASEFOLD ignores letter case. With no masks (a filter
    // starting with ';') nothing matches.
    for (const QByteArray& m : m_masks8)
        if (::fnmatch(m.constData(), name.constData(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

// Checks run in this order: the special names, folders when FilesOnly is set, the masks, the size
// range, hidden names, then the three date ranges.
bool TOrvSearchOptions::Matches(const TFindData& d) const
{
    if (d.Name == QLatin1String(".") || d.Name == QLatin1String(".."))
        return false;
    if (FilesOnly && d.IsDir)
        return false;
    if (!NameMatches(QFile::encodeName(d.Name)))
        return false;
    if (d.Size < MinFileSize)
        return false;
    // A negative MaxFileSize means no upper bound.
    if (MaxFileSize >= 0 && d.Size > MaxFileSize)
        return false;
    if (d.Name.startsWith(QLatin1Char('.')) && !IncludeHidden)
        return false;
    // A bound of 1.0 or less, in the day-count form DateTimeToUtcMsecs takes, counts as unset. max
    // and min are tested separately, so either may be set alone. A time equal to a bound passes.
    auto outside = [](qint64 time, double max, double min) {
        if (max > 1.0 && time > DateTimeToUtcMsecs(max))
            return true;
        return min > 1.0 && time < DateTimeToUtcMsecs(min);
    };
    // Without a recorded creation time the creation bounds do not apply.
    if (d.CreationTime >= 0 && outside(d.CreationTime, CreationDateMax, CreationDateMin))
        return false;
    if (outside(d.AccessTime, AccessDateMax, AccessDateMin))
        return false;
    if (outside(d.WriteTime, LastWriteDateMax, LastWriteDateMin))
        return false;
    return true;
}

// Collects the mount point of each valid, ready volume whose type is not in the pseudo list. Each
// ends in '/' and is listed once, even when several mounts share one root path.
QStringList ReadyVolumeRoots()
{
    QStringList roots;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady() || IsPseudoFileSystem(s.fileSystemType()))
            continue;
        QString root = s.rootPath();
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
        if (!roots.contains(root))
            roots << root;
    }
    return roots;
}

// The thread deletes itself once finished, so its creator must not touch it after that; the shared
// State outlives it for callbacks still queued.
TOrvFileSearchThread::TOrvFileSearchThread(const TOrvSearchOptions& options, const QString& folder)
    : m_options(options), m_folder(folder), m_state(std::make_shared<State>())
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TOrvFileSearchThread::~TOrvFileSearchThread() = default;

// Unset callbacks and stopped searches are skipped. Only the address of fn is stored, so Found and
// Progress must stay alive and unchanged until the batch is flushed.
void TOrvFileSearchThread::Call(const std::function<void(const QString&)>& fn, const QString& path)
{
    if (!fn || m_state->Stop)
        return;
    m_pending.emplace_back(&fn, path);
    // Handed over in small batches: one blocking call per file would make the search wait for
    // the main thread a thousand times.
    if (m_pending.size() >= 128 || m_sinceFlush.elapsed() >= 25)
        Flush();
}

// The timer restarts even on an empty batch. The batch is swapped out before the stop test, so a
// stopped search discards it instead of keeping it.
void TOrvFileSearchThread::Flush()
{
    m_sinceFlush.restart();
    if (m_pending.empty())
        return;
    std::vector<std::pair<const std::function<void(const QString&)>*, QString>> calls;
    calls.swap(m_pending);
    if (m_state->Stop)
        return;
    const std::shared_ptr<State> state = m_state;
    try {
        // The whole batch goes through platform::Synchronize in one lambda, so a batch costs one
        // hand-over. Stop and Released are read again before each call because either may be set
        // while the batch waits.
        platform::Synchronize([&] {
            for (const auto& [fn, path] : calls) {
                // Each call is dropped once the stop was asked for or the owner let go.
                if (state->Stop || state->Released)
                    return;
                try {
                    (*fn)(path);
                } catch (...) {
                    // A failing add ends nothing but this one call.
                }
            }
        });
    } catch (...) {
        // The main thread is gone (the program ends): the found files had nowhere to go.
    }
}

// A folder is entered only on a recursive search, never through a symbolic link or via "." and
// "..". Hidden folders are entered only with IncludeHidden, and on a whole-volume search only when
// on the device given.
bool TOrvFileSearchThread::Descend(const TFindData& d, bool sameDeviceOnly, quint64 device) const
{
    return m_options.RecursiveSearch && d.IsDir && !d.IsSymLink && d.Name != QLatin1String(".") && d.Name != QLatin1String("..")
           && (m_options.IncludeHidden || !d.Name.startsWith(QLatin1Char('.'))) && (!sameDeviceOnly || d.Device == device);
}

// Every entry of a folder is reported before any subfolder is searched; subfolders are collected
// by name and visited afterwards in listing order. dir must end with '/', since paths are built as
// dir + name.
void TOrvFileSearchThread::Search(const QString& dir, bool sameDeviceOnly, quint64 device)
{
    if (!Enumerate) {
        SearchFileSystem(dir, sameDeviceOnly, device);
        return;
    }
    QStringList folders;
    Enumerate(dir, [&](const TFindData& d) {
        if (m_state->Stop)
            return false;
        // A match reports Found and then Progress for the same path. Other entries report Progress
        // only, and "." and ".." never report.
        if (m_options.Matches(d)) {
            Call(Found, dir + d.Name);
            Call(Progress, dir + d.Name);
        } else if (Progress && d.Name != QLatin1String(".") && d.Name != QLatin1String("..")) {
            Call(Progress, dir + d.Name);
        }
        if (Descend(d, sameDeviceOnly, device))
            folders << d.Name;
        return true;
    });
    for (const QString& f : std::as_const(folders)) {
        if (m_state->Stop)
            return;
        Search(dir + f + QLatin1Char('/'), sameDeviceOnly, device);
    }
}

// The same walk straight on the file system: the entry type comes from the folder listing, and
// only names that pass the masks (and folders on a search of every volume) are looked at closer.
void TOrvFileSearchThread::SearchFileSystem(const QString& dir, bool sameDeviceOnly, quint64 device)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    // "." and ".." are dropped here, and the type byte from the listing is kept with each name.
    // The stop flag is read after each entry, so even a huge folder stops quickly.
    std::vector<std::pair<QByteArray, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.emplace_back(QByteArray(e->d_name), e->d_type);
        if (m_state->Stop)
            break;
    }
    // Sorting the pairs orders them by name bytes first, as EnumerateFolder does.
    std::sort(entries.begin(), entries.end());
    QStringList folders;
    for (const auto& [name8, type] : entries) {
        if (m_state->Stop)
            break;
        const bool nameOk = m_options.NameMatches(name8);
        TFindData data;
        data.IsDir = type == DT_DIR;
        data.IsSymLink = type == DT_LNK;
        // stat is needed only in three cases: for a name that passes the masks (size and dates),
        // when the listing gave no type (DT_UNKNOWN), or for a folder whose device must be
        // compared. Other entries keep IsDir and IsSymLink from the listing. A failed stat skips
        // the entry.
        if ((nameOk || type == DT_UNKNOWN || (data.IsDir && sameDeviceOnly)) && !StatAt(fd, name8.constData(), data))
            continue;
        const bool descend = m_options.RecursiveSearch && data.IsDir && !data.IsSymLink;
        // With no Progress callback, a name that neither matches nor leads deeper needs no further
        // work.
        if (!nameOk && !Progress && !descend)
            continue;
        data.Name = QFile::decodeName(name8);
        if (nameOk && m_options.Matches(data)) {
            Call(Found, dir + data.Name);
            Call(Progress, dir + data.Name);
        } else if (Progress) {
            Call(Progress, dir + data.Name);
        }
        if (Descend(data, sameDeviceOnly, device))
            folders << data.Name;
    }
    ::closedir(d);
    // The folder was closed above, so the recursion holds at most one open folder at a time.
    for (const QString& f : std::as_const(folders)) {
        if (m_state->Stop)
            return;
        SearchFileSystem(dir + f + QLatin1Char('/'), sameDeviceOnly, device);
    }
}

// With a folder, the whole tree below it is searched, crossing into volumes mounted inside it.
// With none, each ready volume root is searched on its own and kept to its own device.
void TOrvFileSearchThread::run()
{
    m_sinceFlush.start();
    if (!m_folder.isEmpty()) {
        Search(m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/'), false, 0);
    } else {
        // Every volume on its own; a search does not wander into the volumes mounted inside it.
        for (const QString& root : ReadyVolumeRoots()) {
            if (m_state->Stop)
                break;
            TFindData rootData;
            if (FindDataOf(root, rootData))
                Search(root, true, rootData.Device);
        }
    }
    // Delivers what is still batched before Ended is queued, so Ended follows the last Found.
    Flush();
    // Copies of State and Ended go into the queued lambda because the thread object may be deleted
    // before it runs. It runs on the application object's thread and is skipped once Released is
    // set.
    const std::shared_ptr<State> state = m_state;
    const std::function<void()> ended = Ended;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [state, ended] {
                if (!state->Released && ended)
                    platform::GuardCall(nullptr, ended);
            },
            Qt::QueuedConnection);
}
