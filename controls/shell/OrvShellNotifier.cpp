/*
 * Watches a set of folders through one inotify descriptor, watches the mount table by polling for
 * the empty entry, and turns both into notices with one or two paths. SetDirectories, SetEnabled,
 * SetRecursive and SetEventFilter all end in Register, Unregister or Renew. Register opens the
 * descriptor on first need, hangs a socket notifier on it and adds watches breadth first;
 * Unregister closes it and forgets every watch. ReadEvents drains the descriptor into
 * ProcessRecords, which keeps the descriptor-to-path map in step with moves and deletions and
 * passes each notice through Accept. Accept applies the filter and drops repeats, and Notify
 * queues the OnChange call for the event loop.
 */
#include "controls/shell/OrvShellNotifier.h"
#include "platform/app/EventGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR makes adding a watch fail on anything that is not a folder, and IN_EXCL_UNLINK stops
// events for entries once they are unlinked; IN_DELETE_SELF and IN_MOVE_SELF report the watched
// folder itself going away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY
                                | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// With an empty name the folder itself is returned, so records about the watched folder keep its
// path; Join("/", "etc") gives "/etc" and Join("/home", "a") gives "/home/a".
QString Join(const QString& dir, const QString& name)
{
    if (name.isEmpty())
        return dir;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Keeps a lone "/", so "/data//" becomes "/data" and "/" stays "/"; watch paths are kept in this
// form so prefix tests with dir + "/" line up.
QString StripSlash(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

// The mount points of the process's mount table (field 5 of /proc/self/mountinfo, octal escapes
// decoded), in table order.
QStringList ReadMountPoints()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    QStringList points;
    if (!f.open(QIODevice::ReadOnly))
        return points;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Lines with fewer than five fields, such as the empty piece after the final newline, are
        // skipped.
        if (fields.size() < 5)
            continue;
        QByteArray raw = fields[4], point;
        for (int i = 0; i < raw.size(); ++i) {
            // A backslash followed by three octal digits is one byte, e.g. "\040" is a space; the
            // digits are read in base 8 and the index skips past them.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        points << QString::fromLocal8Bit(point);
    }
    return points;
}

// The sub-folders of a folder (symbolic links not followed), read without a stat per entry
// where the file system reports the entry type.
QStringList SubFolders(const QString& dir)
{
    QStringList subs;
    const QByteArray dir8 = QFile::encodeName(dir);
    DIR* d = ::opendir(dir8.constData());
    if (!d)
        return subs;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        bool isDir = e->d_type == DT_DIR;
        // Only when the file system leaves the type unknown is fstatat used, relative to the open
        // directory and without following links, so a link to a folder never counts as a folder.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            subs << QFile::decodeName(e->d_name);
    }
    ::closedir(d);
    return subs;
}

} // namespace

// Now defaults to the milliseconds since this clock started; tests may replace it with their own
// clock.
TOrvShellChangeNotifier::TOrvShellChangeNotifier(QObject* owner) : TGuardedEvents(owner)
{
    m_clock.start();
    Now = [this] { return m_clock.elapsed(); };
    m_filter = AllNotificationEvents;
}

TOrvShellChangeNotifier::~TOrvShellChangeNotifier()
{
    // Closes the descriptor and stops the mount timer, so nothing fires into a half-destroyed
    // object.
    SetEnabled(false);
}

// Drops every watch first, then rebuilds the list: trailing slashes stripped, case-insensitive
// duplicates dropped with the first spelling kept, sorted case-insensitively. {"/B/", "/a", "/b"}
// becomes {"/a", "/B"}.
void TOrvShellChangeNotifier::SetDirectories(const QStringList& dirs)
{
    Unregister();
    m_dirs.clear();
    for (const QString& d : dirs) {
        // The empty entry stands for the drives folder and is kept as it is.
        const QString dir = d.isEmpty() ? d : StripSlash(d);
        bool present = false;
        for (const QString& e : std::as_const(m_dirs))
            present = present || e.compare(dir, Qt::CaseInsensitive) == 0;
        if (!present)
            m_dirs << dir;
    }
    std::sort(m_dirs.begin(), m_dirs.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    DirectoriesChanged();
}

void TOrvShellChangeNotifier::AddDirectory(const QString& dir)
{
    // Goes through SetDirectories so the new entry is normalised, deduplicated and the watches
    // rebuilt.
    QStringList dirs = m_dirs;
    dirs << dir;
    SetDirectories(dirs);
}

void TOrvShellChangeNotifier::ClearDirectories()
{
    SetDirectories({});
}

void TOrvShellChangeNotifier::DirectoriesChanged()
{
    // The empty drives entry sorts to the front; it is dropped when real folders are listed too,
    // so it survives only as the sole entry.
    if (m_dirs.size() > 1 && m_dirs.first().isEmpty())
        m_dirs.removeFirst();
    if (m_enabled)
        Register();
}

void TOrvShellChangeNotifier::SetEnabled(bool on)
{
    // m_enabled is also checked by the queued OnChange call, so disabling drops notices that are
    // already queued.
    m_enabled = on;
    if (on)
        Register();
    else
        Unregister();
}

void TOrvShellChangeNotifier::SetRecursive(bool on)
{
    if (on == m_recursive)
        return;
    m_recursive = on;
    Renew();
}

void TOrvShellChangeNotifier::SetEventFilter(TNotificationEvents filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    Renew();
}

void TOrvShellChangeNotifier::Renew()
{
    // Without registered watches the new setting takes effect at the next Register.
    if (!m_registered)
        return;
    Unregister();
    Register();
}

void TOrvShellChangeNotifier::Register()
{
    if (!m_enabled || m_registered)
        return; // registered entries stay as they are
    // With no folders the drives folder is watched, and the empty entry is stored in m_dirs.
    if (m_dirs.isEmpty())
        m_dirs << QString();
    for (const QString& dir : std::as_const(m_dirs)) {
        if (dir.isEmpty()) {
            // The drives folder: the mount table is read again and again.
            if (!m_mountTimer) {
                // The timer is created once and kept; Unregister only stops it.
                m_mountTimer = new QTimer(this);
                connect(m_mountTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { PollMounts(); }));
            }
            // The current table becomes the baseline, so the first poll reports only later
            // changes.
            m_mounts = ReadMountPoints();
            m_mountTimer->start(MountPollInterval);
            continue;
        }
        if (m_fd < 0) {
            // Non-blocking, so ReadEvents can read until the kernel has nothing left; if opening
            // fails the folder is skipped and Register still ends as registered.
            m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_fd < 0)
                continue;
            m_reader = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
            connect(m_reader, &QSocketNotifier::activated, this, platform::GuardSlot(this, [this] { ReadEvents(); }));
        }
        WatchTree(dir, m_recursive);
    }
    // Set even when some watches failed; those folders simply stay unwatched until the next
    // rebuild.
    m_registered = true;
}

void TOrvShellChangeNotifier::Unregister()
{
    if (m_mountTimer)
        m_mountTimer->stop();
    if (m_fd >= 0) {
        // The reader goes before the descriptor it listens on is closed.
        delete m_reader;
        m_reader = nullptr;
        ::close(m_fd); // removes every watch
        m_fd = -1;
    }
    // Closing the descriptor invalidated every watch descriptor, and the records still pending for
    // them are never read.
    m_watches.clear();
    m_recursiveWatch.clear();
    m_registered = false;
}

int TOrvShellChangeNotifier::AddWatch(const QString& dir)
{
    // Fails with -1 when no descriptor is open or WatchBudget watches are held.
    if (m_fd < 0 || m_watches.size() >= WatchBudget)
        return -1;
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), kWatchMask);
    if (wd >= 0)
        m_watches.insert(wd, StripSlash(dir));
    return wd;
}

void TOrvShellChangeNotifier::WatchTree(const QString& dir, bool recursive)
{
    // The top folder's flag tells ProcessRecords whether folders created in it get watches of
    // their own.
    const int wd = AddWatch(dir);
    if (wd < 0)
        return;
    m_recursiveWatch.insert(wd, recursive);
    if (!recursive)
        return;
    // Breadth first, so a budget that runs out leaves the deepest branches unwatched.
    QStringList level{dir};
    // Stops when a level has no sub-folders or the budget is reached; a folder whose watch fails
    // (for example for lack of permission) is not descended into. A folder with two sub-folders of
    // three each ends with 1 + 2 + 6 = 9 watches.
    while (!level.isEmpty() && m_watches.size() < WatchBudget) {
        QStringList next;
        for (const QString& d : std::as_const(level)) {
            for (const QString& s : SubFolders(d)) {
                const QString path = Join(d, s);
                const int w = AddWatch(path);
                if (w < 0)
                    continue;
                m_recursiveWatch.insert(w, true);
                next << path;
            }
        }
        level = next;
    }
}

// Matches the folder and every path that starts with dir + "/", so removing "/a/b" takes "/a/b/c"
// but not "/a/bc".
void TOrvShellChangeNotifier::RemoveWatchesBelow(const QString& dir)
{
    const QString prefix = dir + QLatin1Char('/');
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it.value() == dir || it.value().startsWith(prefix)) {
            if (m_fd >= 0)
                inotify_rm_watch(m_fd, it.key());
            m_recursiveWatch.remove(it.key());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}

// Watch descriptors stay valid across a move, so only the stored paths are rewritten: moving
// "/a/b" to "/a/x" turns "/a/b/c" into "/a/x/c".
void TOrvShellChangeNotifier::RenameWatches(const QString& from, const QString& to)
{
    const QString prefix = from + QLatin1Char('/');
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (it.value() == from)
            it.value() = to;
        else if (it.value().startsWith(prefix))
            it.value() = to + it.value().mid(from.size());
    }
}

// Reads until read returns nothing or fails with anything but EINTR, then processes everything at
// once, so a move-out and move-in read in the same drain can be paired as a rename.
void TOrvShellChangeNotifier::ReadEvents()
{
    QByteArray all;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            all.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!all.isEmpty())
        ProcessRecords(all);
}

// Each record is a header followed by ev.len bytes of NUL-padded name. from holds a move-out
// waiting for the move-in with the same cookie; any other record first reports it as a delete.
void TOrvShellChangeNotifier::ProcessRecords(const QByteArray& records)
{
    struct Pending {
        uint32_t cookie = 0;
        QString path;
        bool dir = false;
        bool set = false;
    } from;
    auto flushFrom = [&] {
        if (!from.set)
            return;
        // Moved out of the watched tree: gone from here.
        if (from.dir)
            RemoveWatchesBelow(from.path);
        Accept(from.dir ? neFolderDelete : neFileDelete, from.path, QString());
        from = Pending();
    };

    qsizetype pos = 0;
    // A partial header ends the walk, and so does a name running past the end.
    while (pos + qsizetype(sizeof(inotify_event)) <= records.size()) {
        inotify_event ev;
        std::memcpy(&ev, records.constData() + pos, sizeof ev);
        const char* namePtr = records.constData() + pos + sizeof(inotify_event);
        pos += qsizetype(sizeof(inotify_event)) + ev.len;
        if (pos > records.size())
            break;
        const QString name = ev.len ? QFile::decodeName(QByteArray(namePtr, qstrnlen(namePtr, ev.len))) : QString();

        // Records were lost, so every watched folder is reported as needing a fresh read, in
        // sorted path order.
        if (ev.mask & IN_Q_OVERFLOW) {
            flushFrom();
            QStringList folders = m_watches.values();
            std::sort(folders.begin(), folders.end());
            for (const QString& f : std::as_const(folders))
                Accept(neFolderUpdate, f, QString());
            continue;
        }
        // The kernel dropped this watch (its folder was deleted or the watch removed), so its
        // entries go too.
        if (ev.mask & IN_IGNORED) {
            m_watches.remove(ev.wd);
            m_recursiveWatch.remove(ev.wd);
            continue;
        }
        const auto folder = m_watches.constFind(ev.wd);
        // Records for descriptors no longer in the map, such as those removed earlier in the same
        // batch, are skipped.
        if (folder == m_watches.cend())
            continue;
        const QString dir = folder.value();
        const bool recursive = m_recursiveWatch.value(ev.wd, false);
        const QString path = Join(dir, name);
        const bool isDir = ev.mask & IN_ISDIR;

        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            flushFrom();
            // A folder asked for is deleted or moved away: its parent is not watched, so this is
            // the only notice of it. (Inside a watched tree the parent's notice came first.)
            if (m_dirs.contains(dir) && !QFileInfo::exists(dir)) {
                if (ev.mask & IN_MOVE_SELF)
                    RemoveWatchesBelow(dir);
                Accept(neFolderDelete, dir, QString());
            }
            continue;
        }

        if (ev.mask & IN_MOVED_TO) {
            // The matching cookie makes the pair one rename, with the old path first and the new
            // path second.
            if (from.set && from.cookie == ev.cookie) {
                if (from.dir)
                    RenameWatches(from.path, path);
                Accept(isDir ? neFolderRename : neFileRename, from.path, path);
                from = Pending();
                continue;
            }
            // A move-in without its move-out came from outside the watched folders and is reported
            // as a creation.
            flushFrom();
            if (isDir && recursive)
                WatchTree(path, true);
            Accept(isDir ? neFolderCreate : neFileCreate, path, QString());
            continue;
        }
        flushFrom();
        // Held back until the next record shows whether its move-in follows.
        if (ev.mask & IN_MOVED_FROM) {
            from.cookie = ev.cookie;
            from.path = path;
            from.dir = isDir;
            from.set = true;
            continue;
        }
        if (ev.mask & IN_CREATE) {
            if (isDir && recursive)
                WatchTree(path, true);
            Accept(isDir ? neFolderCreate : neFileCreate, path, QString());
        } else if (ev.mask & IN_DELETE) {
            Accept(isDir ? neFolderDelete : neFileDelete, path, QString());
        } else if (ev.mask & (IN_CLOSE_WRITE | IN_MODIFY)) {
            if (!isDir)
                Accept(neFileChange, path, QString());
        } else if (ev.mask & IN_ATTRIB) {
            Accept(neAttributesChange, path, QString());
        }
    }
    // A move-out left at the end of the batch is reported as a delete; if its move-in arrives in a
    // later read, it is reported as a creation.
    flushFrom();
}

// Compares the tables in order, so a mere reordering changes m_mounts without reporting anything;
// removals are reported before additions, e.g. losing "/mnt/usb" gives neDriveRemove "/mnt/usb".
void TOrvShellChangeNotifier::PollMounts()
{
    const QStringList now = ReadMountPoints();
    if (now == m_mounts)
        return;
    const QStringList before = m_mounts;
    m_mounts = now;
    for (const QString& p : before)
        if (!now.contains(p))
            Accept(neDriveRemove, p, QString());
    for (const QString& p : now)
        if (!before.contains(p))
            Accept(neDriveAdd, p, QString());
}

// The event's bit must be in the filter: neFileCreate is position 3, so it needs bit value 8. Only
// the last accepted notice is compared, and a dropped repeat does not renew its time: neFileChange
// for "/a/f" at 1000 ms and again at 3000 ms is dropped, at 3600 ms reported.
void TOrvShellChangeNotifier::Accept(TNotificationEvent event, const QString& path1, const QString& path2)
{
    if (!(m_filter & NotifySet(event)))
        return;
    // Falls back to the internal clock when Now has been cleared.
    const qint64 now = Now ? Now() : m_clock.elapsed();
    if (m_haveLast && event == m_lastEvent && !path1.isEmpty() && path1 == m_lastPath && now - m_lastTime < RepeatInterval)
        return;
    m_haveLast = true;
    m_lastEvent = event;
    m_lastPath = path1;
    m_lastTime = now;
    Notify(event, path1, path2);
}

// Queued, so OnChange runs from the event loop after the current processing returns; the call
// checks m_enabled and OnChange again when it runs.
void TOrvShellChangeNotifier::Notify(TNotificationEvent event, const QString& path1, const QString& path2)
{
    if (!OnChange)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, event, path1, path2] {
            if (m_enabled && OnChange)
                OnChange(this, event, path1, path2);
        },
        Qt::QueuedConnection);
}
