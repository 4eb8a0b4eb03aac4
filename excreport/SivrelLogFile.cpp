/*
 * Keeps a bounded list of crash reports in a text log that several runs of the program share, with
 * a per-process fallback file for when the shared one cannot be used. A TLogFile reads the whole
 * file into entries when it is built, callers change the entries with Add, AddStored or Replace,
 * and Save writes them all back. A shared log stays locked, through a lock on its folder, from
 * construction until destruction, so the read, change and save must all happen on one object.
 * Fallback files stay open and locked in a process-wide map until the process ends.
 * MergeGoneStandIns folds the fallback files of runs that have ended back into the shared log.
 */
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelReportText.h"
#include "excreport/SivrelSupport.h"
#include "excreport/SivrelTypes.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace excreport {

namespace {

// Four CR LF end each entry. ParseEntries keeps three of them in the entry, and GetText adds the
// fourth back when writing.
const QString Separator = QStringLiteral("\r\n\r\n\r\n\r\n");
// Atomic so that SetLockWaitMs may be called from any thread while another thread waits for the
// lock.
std::atomic<int> g_lockWaitMs{5000};

QString SystemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// This process's stand-ins, held open and locked until it ends.
std::mutex& StandInMutex()
{
    // Made with new and never destroyed, so the mutex stays usable even while static objects are
    // being destroyed at exit.
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}
std::map<QString, int>& StandIns()
{
    // Maps each fallback file's path to its open, flock-held descriptor. Entries are removed only
    // when the file no longer matches its path.
    static std::map<QString, int>& held = *new std::map<QString, int>;
    return held;
}

// The descriptor still names the file at the path (nobody removed or replaced it meanwhile).
bool StillNames(int fd, const QByteArray& path)
{
    struct stat opened {}, named {};
    // Compares device and inode numbers. lstat does not follow a link at the path, so a link put
    // there gives its own inode and the check fails.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

// The log's folder is never reached through a link (its target would get the reports and be
// narrowed): such a folder is refused. A folder of the user that others may read or enter becomes
// the user's alone (the home folder stays as it is).
void NarrowFolder(const QByteArray& folder)
{
    // O_NOFOLLOW makes the open fail when the folder itself is a link. lstat then tells that case
    // apart from a missing folder.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        if (::lstat(folder.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            throw ESivrelError(QStringLiteral("The folder \"%1\" is a link; the log is not written through it.")
                                   .arg(QFile::decodeName(folder)));
        return; // missing or not a folder: the open that follows tells why
    }
    struct stat st {};
    // The mode is changed only when the effective user owns the folder and any group or other bits
    // are set. For example, 0755 becomes 0700.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0
        && QFileInfo(QFile::decodeName(folder)).canonicalFilePath() != QFileInfo(QDir::homePath()).canonicalFilePath())
        ::fchmod(fd, 0700);
    ::close(fd);
}

// pread from offset 0 reads the whole file whatever the descriptor's position is. This matters
// because a fallback descriptor is reused across objects. EINTR is retried, and a read of 0 bytes
// means end of file.
bool ReadWhole(int fd, QByteArray& bytes)
{
    bytes.clear();
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, n);
        at += n;
    }
}

// A write that returns 0 bytes is reported as ENOSPC, so that the caller's SystemError() still
// gives a reason.
bool WriteWhole(int fd, const QByteArray& bytes, off_t at)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(left), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
        at += n;
    }
    return true;
}

// An entry without the line ends it was stored with (a report that ends with a line end leaves
// one at the start of the entry after it).
QString Bare(QString text)
{
    // Removes whole CR LF pairs from both ends. For example, "\r\nA\r\n\r\n\r\n" becomes "A", so
    // the same report compares equal however it was stored.
    while (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    while (text.startsWith(QStringLiteral("\r\n")))
        text.remove(0, 2);
    return text;
}

// The name of the new file a save writes before it takes the log's place (ReplaceFileWhole).
QString SaveFilePrefix(const QString& fileName)
{
    const QFileInfo info(fileName);
    // For example, "/x/errors.log" gives "/x/.errors.log.new-". The leading dot hides the file,
    // which is why MergeGoneStandIns lists files with QDir::Hidden.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new-");
}

} // namespace

// Every kind reads its file into m_entries before the constructor returns. A throw here runs no
// destructor, which is why OpenShared's fail closes the lock itself.
TLogFile::TLogFile(const QString& fileName, TLogKind kind) : m_fileName(fileName), m_kind(kind)
{
    if (kind == TLogKind::StandIn)
        OpenStandIn();
    else
        OpenShared();
}

// The lock taken here is released only by the destructor closing m_lock. Until then no other run
// can read or save the log.
void TLogFile::OpenShared()
{
    const QString folder = QFileInfo(m_fileName).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        // A folder made here is restricted to the user at once. NarrowFolder then handles folders
        // that already existed.
        QDir().mkpath(folder);
        ::chmod(folderName.constData(), 0700);
    }
    NarrowFolder(folderName);
    // Closes the folder descriptor before throwing, because a constructor that throws never
    // reaches ~TLogFile.
    const auto fail = [this](const QString& message) {
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
        throw ESivrelError(message);
    };
    // Other processes of the program share the log: one reads, changes and writes it at a time.
    // Another program may hold the lock for good: the wait has a limit.
    m_lock = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_lock < 0)
        fail(QStringLiteral("Cannot open the folder \"%1\": %2").arg(folder, SystemError()));
    QElapsedTimer waited;
    waited.start();
    // Polls without blocking every 20 ms, so the default 5000 ms wait means about 250 tries. Any
    // error other than EINTR or EWOULDBLOCK fails at once.
    while (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            fail(QStringLiteral("Cannot lock the folder \"%1\": %2").arg(folder, SystemError()));
        if (waited.elapsed() >= g_lockWaitMs.load()) {
            ::close(m_lock);
            m_lock = -1;
            throw ELogFolderLocked(QStringLiteral("The folder \"%1\" stayed locked by another process for %2 ms.")
                                       .arg(folder)
                                       .arg(waited.elapsed()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QByteArray name = QFile::encodeName(m_fileName);
    // Never through a link, and without blocking: a pipe in the log's place must not hold the
    // report up.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as an empty log. The folder lock stays held, so Save can create
        // the file.
        if (errno == ENOENT)
            return;
        if (errno == ELOOP)
            fail(QStringLiteral("Cannot open the file \"%1\": it is a link, no regular file").arg(m_fileName));
        fail(QStringLiteral("Cannot open the file \"%1\": %2").arg(m_fileName, SystemError()));
    }
    struct stat st {};
    QByteArray bytes;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = regular && ReadWhole(fd, bytes);
    // errno is saved before close() can overwrite it, so the read error's message stays accurate.
    const int error = errno;
    ::close(fd);
    if (!regular)
        fail(QStringLiteral("Cannot open the file \"%1\": it is no regular file").arg(m_fileName));
    if (!read)
        fail(QStringLiteral("Cannot read the file \"%1\": %2").arg(m_fileName, SystemError(error)));
    m_entries = ParseEntries(QString::fromUtf8(bytes));
}

// The mutex serializes threads of this process over the shared map. Several TLogFile objects on
// the same path reuse one descriptor, and ~TLogFile never closes it.
void TLogFile::OpenStandIn()
{
    std::lock_guard guard(StandInMutex());
    auto held = StandIns().find(m_fileName);
    // One that was removed (or replaced) meanwhile is made again: what it held would be kept
    // nowhere.
    if (held != StandIns().end() && !StillNames(held->second, QFile::encodeName(m_fileName))) {
        ::close(held->second);
        StandIns().erase(held);
        held = StandIns().end();
    }
    if (held == StandIns().end()) {
        const QString folder = QFileInfo(m_fileName).absolutePath();
        NarrowFolder(QFile::encodeName(folder));
        const QByteArray name = QFile::encodeName(m_fileName);
        int fd = -1;
        // Up to three tries. A try ends without a descriptor only when the file that was just made
        // or taken over no longer matches its path.
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            // O_EXCL makes the file new and never opens it through a link. Mode 0600 gives the
            // user alone access.
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) {
                // Left by a run that is gone and had the same process id (or planted): taken over
                // only when it is a regular file of this user that nobody holds.
                fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                struct stat st {};
                // A failed open falls through to the generic error below. A descriptor that is not
                // a regular file of this user is refused.
                if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
                    ::close(fd);
                    throw ESivrelError(QStringLiteral("Cannot create the file \"%1\": another file of that name is "
                                                      "in its place").arg(m_fileName));
                }
            }
            if (fd < 0)
                throw ESivrelError(QStringLiteral("Cannot create the file \"%1\": %2").arg(m_fileName, SystemError()));
            // The flock is what marks this run as alive to MergeGoneStandIns in other processes.
            // If it is already taken, another live process owns the file.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                throw ESivrelError(QStringLiteral("Cannot create the file \"%1\": another process holds it").arg(m_fileName));
            }
            // A later start's clean-up may have taken it for a gone run's in the moment between its
            // making and its lock: then it is made again.
            if (!StillNames(fd, name)) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0)
            throw ESivrelError(QStringLiteral("Cannot create the file \"%1\".").arg(m_fileName));
        // The descriptor is registered before reading, so a read failure still leaves it held for
        // the process.
        StandIns()[m_fileName] = fd;
        m_standIn = fd;
    } else {
        m_standIn = held->second;
    }
    QByteArray bytes;
    if (!ReadWhole(m_standIn, bytes))
        throw ESivrelError(QStringLiteral("Cannot read the file \"%1\": %2").arg(m_fileName, SystemError()));
    m_entries = ParseEntries(QString::fromUtf8(bytes));
}

void TLogFile::SetLockWaitMs(int ms)
{
    g_lockWaitMs.store(ms);
}

int TLogFile::LockWaitMs()
{
    return g_lockWaitMs.load();
}

// For example, "/x/errors.log" in process 123 gives "/x/errors-123.log", and "/x/errors" gives
// "/x/errors-123". completeBaseName keeps inner dots, so "a.b.log" gives "a.b-123.log".
QString StandInLogFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    return info.absolutePath() + u'/' + info.completeBaseName() + u'-' + QString::number(getpid())
           + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

// Closing the folder descriptor releases its flock. m_standIn is left open on purpose, so the
// process keeps the fallback file locked.
TLogFile::~TLogFile()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

// For example, "A\r\n\r\n\r\n\r\nB" gives one entry "A\r\n\r\n\r\n" (at = 1, length 1 + 6). The
// search resumes after all eight characters, and the tail "B" is dropped.
QStringList TLogFile::ParseEntries(const QString& content)
{
    QStringList entries;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = content.indexOf(Separator, start);
        if (at < 0)
            break;
        entries << content.mid(start, at + 6 - start);
        start = at + Separator.size();
    }
    return entries;
}

// With 10 entries and a maximum of 10, one is removed before appending, so 10 remain. Text stored
// with a full separator is written with a fifth CR LF, and that extra CR LF opens the next entry
// when the file is read back.
void TLogFile::Add(const QString& text, int maximum)
{
    if (m_entries.size() >= maximum)
        m_entries.remove(0, m_entries.size() - maximum + 1);
    m_entries << text + Separator;
}

void TLogFile::AddStored(const QString& entry, int maximum)
{
    if (m_entries.size() >= maximum)
        m_entries.remove(0, m_entries.size() - maximum + 1);
    m_entries << entry;
}

// Searches from the newest entry back, so the most recent match is replaced. Matching uses Bare,
// so stored and fresh texts compare equal whatever line ends they carry.
void TLogFile::Replace(const QString& before, const QString& after, int maximum)
{
    // An entry read from the file ends with three of the separator's four line ends.
    const QString wanted = Bare(before);
    for (qsizetype i = m_entries.size(); i-- > 0;) {
        if (Bare(m_entries[i]) == wanted) {
            m_entries[i] = after + Separator;
            return;
        }
    }
    Add(after, maximum);
}

QString TLogFile::GetText() const
{
    QString text;
    for (const QString& e : m_entries)
        text += e + QStringLiteral("\r\n");
    return text;
}

// A fallback file is overwritten in place from offset 0, then cut to the new length and flushed
// with fdatasync. Without the truncate, a shorter log would keep stale bytes after it.
void TLogFile::Save()
{
    const QByteArray bytes = GetText().toUtf8();
    if (m_kind == TLogKind::StandIn) {
        if (!WriteWhole(m_standIn, bytes, 0) || ::ftruncate(m_standIn, off_t(bytes.size())) != 0 || ::fdatasync(m_standIn) != 0)
            throw ESivrelError(QStringLiteral("Cannot write the file \"%1\": %2").arg(m_fileName, SystemError()));
        return;
    }
    // A new file of the user alone takes the log's place whole; whatever stood there, a link
    // too, is replaced, never written through.
    if (!ReplaceFileWhole(m_fileName, bytes))
        throw ESivrelError(QStringLiteral("Cannot write the file \"%1\": %2").arg(m_fileName, SystemError()));
}

// A value is found on a line "\r\n  <name> ..." as the text between the first ": " after it and
// the next CR LF. For example, "\r\n  2.3 Module: x.dll\r\n" gives "x.dll". Only the first line
// for each name is checked.
bool TLogFile::Contains(const QStringList& names, const QStringList& values) const
{
    for (const QString& entry : m_entries) {
        bool all = true;
        for (int i = 0; i < names.size() && all; ++i) {
            const qsizetype at = entry.indexOf(QStringLiteral("\r\n  ") + names[i] + u' ');
            if (at < 0) {
                all = false;
                break;
            }
            const QStringView item = QStringView(entry).mid(at + 2);
            const qsizetype colon = item.indexOf(QStringLiteral(": "));
            const qsizetype end = item.indexOf(QStringLiteral("\r\n"));
            // values.value(i) gives an empty string when values has fewer items than names.
            all = colon >= 0 && end > colon && item.mid(colon + 2, end - colon - 2) == values.value(i);
        }
        if (all)
            return true;
    }
    return false;
}

QString NormalizeRequestText(const QString& text)
{
    // For example, "a\r\n\r\n\r\nb" becomes "a\r\n\r\nb", so a request text can never contain the
    // four-CR-LF separator.
    static const QRegularExpression runs(QStringLiteral("(\\r\\n){3,}"));
    QString normal = text.trimmed();
    normal.replace(runs, QStringLiteral("\r\n\r\n"));
    return normal;
}

bool IsDuplicateReport(const TSivrelModuleOptions& options, const TSivrelReportTexts& texts)
{
    if (!(options.LogFlags() & 1))
        return false;
    try {
        // Opening the log takes the folder lock. It is released when log goes out of scope at
        // return.
        const TLogFile log(options.LogFileName());
        return log.Contains({QStringLiteral("2.2"), QStringLiteral("2.3"), QStringLiteral("2.4"), QStringLiteral("2.5")},
                            {texts.DupAddress, texts.DupModule, texts.DupType, texts.DupMessage});
    } catch (...) {
        WarnFromException(eeLogError, QStringLiteral("Log"));
        return false;
    }
}

TSivrelLogPlace WriteReportToLog(const TSivrelModuleOptions& options, TSivrelReportTexts& texts, bool duplicate,
                                 bool& requestAppended)
{
    TSivrelLogPlace place;
    const QString name = options.LogFileName();
    // A duplicate is not written. The place points at the shared log, where its twin is stored.
    if (duplicate) {
        place.Where = TSivrelLogPlace::Log;
        place.File = name;
        return place;
    }
    // Before the request dialog there are no words to add yet: they come with CompleteReportInLog.
    if (!requestAppended && !texts.RequestText.isEmpty()) {
        // requestAppended records that the section has joined the report, so CompleteReportInLog
        // does not add it twice.
        AppendRequestSection(texts, options, duplicate);
        requestAppended = true;
    }
    const auto keep = [&](TLogFile& log) {
        log.Add(texts.ReportText, options.MaxLogReports());
        if (options.MailWholeLog())
            texts.MailText = log.GetText();
        log.Save();
    };
    try {
        TLogFile log(name);
        keep(log);
        place.Where = TSivrelLogPlace::Log;
        place.File = name;
        return place;
    } catch (const ESivrelError& e) {
        place.Failure = e.Message();
    }
    const QString standIn = StandInLogFileName(name);
    try {
        TLogFile log(standIn, TLogKind::StandIn);
        keep(log);
        place.Where = TSivrelLogPlace::StandIn;
        place.File = standIn;
        InternalWarning(eeLogError, QStringLiteral("[Log] %1 The report was written to \"%2\" instead.").arg(place.Failure, standIn));
    } catch (const ESivrelError& e) {
        // When both attempts fail, Where stays Nowhere and Failure carries both messages.
        place.Failure += u' ' + e.Message();
    }
    return place;
}

bool CompleteReportInLog(const TSivrelModuleOptions& options, TSivrelReportTexts& texts, bool duplicate,
                         bool& requestAppended, TSivrelLogPlace& place)
{
    if (duplicate || requestAppended)
        return true;
    // The logged text is kept as the key that Replace searches for once the section has been
    // appended.
    const QString logged = texts.ReportText;
    AppendRequestSection(texts, options, duplicate);
    requestAppended = true;
    // An unchanged report needs no write.
    if (texts.ReportText == logged)
        return true;
    if (place.Where == TSivrelLogPlace::Nowhere)
        return false;
    try {
        // Reopens the same kind of file that took the report, so the entry is replaced where it
        // was stored.
        TLogFile log(place.File, place.Where == TSivrelLogPlace::StandIn ? TLogKind::StandIn : TLogKind::Shared);
        log.Replace(logged, texts.ReportText, options.MaxLogReports());
        if (options.MailWholeLog())
            texts.MailText = log.GetText();
        log.Save();
        return true;
    } catch (const ESivrelError& e) {
        place.Failure = e.Message();
        return false;
    }
}

int MergeGoneStandIns(const QString& logFileName, int maximum)
{
    const QFileInfo info(logFileName);
    const QDir dir(info.absolutePath());
    if (!dir.exists())
        return 0;
    const QString suffix = info.suffix();
    // For example, "errors.log" gives ^errors-\d+\.log$, which matches "errors-123.log" but not
    // "errors.log".
    const QRegularExpression standInName(QStringLiteral("^") + QRegularExpression::escape(info.completeBaseName())
                                         + QStringLiteral("-\\d+")
                                         + (suffix.isEmpty() ? QString() : QStringLiteral("\\.") + QRegularExpression::escape(suffix))
                                         + QStringLiteral("$"));
    const QString saveName = QFileInfo(SaveFilePrefix(logFileName)).fileName();
    struct Gone {
        QByteArray path;
        int fd;
        QStringList entries;
    };
    std::vector<Gone> gone;
    // The gone files stay open and flock-held until return, so another start merging at the same
    // time skips them.
    const auto closeAll = qScopeGuard([&gone] {
        for (const Gone& g : gone)
            ::close(g.fd);
    });
    bool leftovers = false;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(saveName)) {
            leftovers = true;
            continue;
        }
        if (!standInName.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        QByteArray bytes;
        // A run that still holds its stand-in is alive (this one's own included).
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0
            || !StillNames(fd, path) || !ReadWhole(fd, bytes)) {
            ::close(fd);
            continue;
        }
        gone.push_back({path, fd, TLogFile::ParseEntries(QString::fromUtf8(bytes))});
    }
    if (gone.empty() && !leftovers)
        return 0;
    try {
        // Taking the folder lock here makes sure no save is in progress while leftover save files
        // are deleted.
        TLogFile log(logFileName);
        // The folder is locked: a save's new file found now was left by a save that never ended.
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QByteArray path = QFile::encodeName(dir.filePath(name));
            struct stat st {};
            if (name.startsWith(saveName) && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                ::unlink(path.constData());
        }
        QSet<QString> logged;
        // Deduplicates by Bare text, both against the log and between the fallback files being
        // merged.
        for (const QString& e : log.Entries())
            logged.insert(Bare(e));
        bool added = false;
        for (const Gone& g : gone)
            for (const QString& e : g.entries)
                if (!logged.contains(Bare(e))) {
                    logged.insert(Bare(e));
                    log.AddStored(e, maximum);
                    added = true;
                }
        if (added)
            log.Save();
    } catch (const ESivrelError&) {
        // When the shared log cannot be written, no fallback file is removed and 0 is returned.
        return 0;
    }
    int removed = 0;
    for (const Gone& g : gone)
        if (StillNames(g.fd, g.path) && ::unlink(g.path.constData()) == 0)
            ++removed;
    return removed;
}

} // namespace excreport
