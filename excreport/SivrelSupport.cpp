/*
 * Low-level helpers for the reporter on Linux: finding the file of the module that holds this
 * code, checking and copying memory that may be unmapped, spotting a tracer, finding the end of
 * the thread's stack, text replacement, and a small INI store. Memory is read through
 * process_vm_readv, which returns an error for a bad address instead of faulting. When that call
 * is refused, or SivrelSetMapsFallback turns it off, readability comes from /proc/self/maps and
 * copying from memcpy. INI writes read the whole file through ReadRegularFile and put it back
 * through ReplaceFileWhole's temporary file and rename.
 */
#include "excreport/SivrelSupport.h"
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#include <dlfcn.h>
#include <link.h>

namespace excreport {

namespace {

// Carries the address in and the result out of the dl_iterate_phdr walk.
struct FindObject {
    uintptr_t address = 0;
    bool found = false;
    QString name;
};

int FindObjectCallback(dl_phdr_info* info, size_t, void* data)
{
    auto* f = static_cast<FindObject*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // Subtracting before comparing avoids an overflow of start plus size; returning 1 ends the
        // walk at the first loaded segment that holds the address.
        if (f->address >= start && f->address - start < ph.p_memsz) {
            f->found = true;
            f->name = QFile::decodeName(info->dlpi_name ? info->dlpi_name : "");
            return 1;
        }
    }
    return 0;
}

} // namespace

QString SivrelThisModuleFileName()
{
    // Computed once on the first call and kept; the static is initialised only once even when
    // several threads call.
    static const QString name = [] {
        FindObject f;
        // The address of this very function lies in the object that contains this code, whether
        // that is the executable or a library.
        f.address = reinterpret_cast<uintptr_t>(&SivrelThisModuleFileName);
        dl_iterate_phdr(FindObjectCallback, &f);
        // The main program is listed without a name.
        if (!f.found || f.name.isEmpty())
            return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        return f.name;
    }();
    return name;
}

namespace {

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Refused means the read call itself is not allowed, so nothing is known about the address;
// Unreadable means the address was checked and cannot be read.
enum class Probe { Readable, Unreadable, Refused };

// Set through SivrelSetMapsFallback; while it is true, no process_vm_readv call is made.
std::atomic<bool> g_mapsFallback{false};

bool Refused(int error)
{
    return error == EPERM || error == ENOSYS;
}

Probe ProbeByte(uintptr_t address)
{
    if (g_mapsFallback.load(std::memory_order_relaxed))
        return Probe::Refused;
    char byte;
    iovec local{&byte, 1};
    iovec remote{reinterpret_cast<void*>(address), 1};
    // Reading one byte of its own process through the system call turns a bad address into an
    // error code instead of a fault.
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == 1)
        return Probe::Readable;
    return Refused(errno) ? Probe::Refused : Probe::Unreadable;
}

// Readable per /proc/self/maps: every page of [first, last] in a mapping with "r".
bool ReadableByMaps(uintptr_t first, uintptr_t last)
{
    // /proc/self/maps lists mappings in rising address order, so a single pass can move covered
    // forward from one mapping to the next.
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (!f)
        return false;
    uintptr_t covered = first;
    char line[512];
    bool lineStart = true;
    while (covered <= last && std::fgets(line, sizeof line, f)) {
        // A line longer than the buffer comes in pieces; only a line's first piece has the range.
        const bool atStart = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        if (!atStart || std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3)
            continue;
        // For first 0x1000 and last 0x2fff, a readable mapping 0x1000-0x2000 moves covered to
        // 0x2000, and a readable 0x2000-0x4000 ends the walk with covered past last; a gap, or a
        // mapping without "r", leaves covered at or below last, which gives false.
        if (covered >= start && covered < end) {
            if (perms[0] != 'r')
                break;
            if (end == 0 || end - 1 >= last) {
                covered = last + 1;
                break;
            }
            covered = end;
        }
    }
    std::fclose(f);
    return covered > last;
}

} // namespace

size_t ReadableLength(uintptr_t address, size_t length)
{
    if (address == 0)
        return 0;
    const size_t page = PageSize();
    const uintptr_t firstPage = address & ~(page - 1);
    // A length of zero is treated as one byte at the address.
    const uintptr_t lastByte = length > 0 ? address + length - 1 : address;
    if (lastByte < address)
        return 0; // wraps around
    const uintptr_t lastPage = lastByte & ~(page - 1);
    // One byte per page is probed, the first at the address itself. With 4096-byte pages, address
    // 0x1010 and length 0x2000 probe 0x1010, 0x2000 and 0x3000. The result is 0x4000 - 0x1010 =
    // 0x2ff0, the bytes up to the end of the last page.
    for (uintptr_t p = firstPage;; p += page) {
        const Probe probe = ProbeByte(p < address ? address : p);
        if (probe == Probe::Refused)
            return ReadableByMaps(address, lastByte) ? lastPage + page - address : 0;
        if (probe == Probe::Unreadable)
            return 0;
        if (p == lastPage)
            break;
    }
    return lastPage + page - address;
}

bool IsReadable(uintptr_t address, size_t length)
{
    return ReadableLength(address, length) >= length && address != 0;
}

void SivrelSetMapsFallback(bool on)
{
    g_mapsFallback.store(on, std::memory_order_relaxed);
}

bool ReadMemory(uintptr_t address, void* dest, size_t length)
{
    if (length == 0)
        return true;
    ssize_t n = -1;
    // Starting from EPERM sends fallback mode straight to the /proc/self/maps check and memcpy.
    int error = EPERM;
    if (!g_mapsFallback.load(std::memory_order_relaxed)) {
        iovec local{dest, length};
        iovec remote{reinterpret_cast<void*>(address), length};
        n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        error = errno;
    }
    if (n == static_cast<ssize_t>(length))
        return true;
    // A partial read, or a failure other than refusal, returns false; memcpy is used only when the
    // system call was refused and the maps show the whole range readable.
    if (n < 0 && Refused(error) && IsReadable(address, length)) {
        std::memcpy(dest, reinterpret_cast<const void*>(address), length);
        return true;
    }
    return false;
}

bool DebuggerPresent()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    return false;
}

uintptr_t CurrentStackTop()
{
    // Cached per thread; a failed query leaves 0, so the next call tries again.
    thread_local uintptr_t top = 0;
    if (top == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &base, &size) == 0)
                top = reinterpret_cast<uintptr_t>(base) + size;
            pthread_attr_destroy(&attr);
        }
    }
    return top;
}

QString ReplaceAll(const QString& text, const QString& oldText, const QString& newText)
{
    // An empty pattern would match at every position without moving forward, so the text comes
    // back unchanged.
    if (oldText.isEmpty())
        return text;
    QString out;
    qsizetype from = 0;
    // Matches are replaced from left to right without overlap: replacing "aa" with "b" in "aaa"
    // gives "ba".
    for (qsizetype at; (at = text.indexOf(oldText, from, Qt::CaseSensitive)) >= 0; from = at + oldText.size())
    {
        out += QStringView(text).mid(from, at - from);
        out += newText;
    }
    out += QStringView(text).mid(from);
    return out;
}

QString TextToHtml(const QString& text)
{
    // CR LF pairs are replaced first, and "<br>" holds no blank, so the second pass leaves it
    // alone; a lone LF stays as it is.
    return ReplaceAll(ReplaceAll(text, QStringLiteral("\r\n"), QStringLiteral("<br>")), QStringLiteral(" "),
                      QStringLiteral("&nbsp;"));
}

QString TempFolder()
{
    const QString dir = qEnvironmentVariable("TMPDIR");
    return dir.isEmpty() ? QStringLiteral("/tmp") : dir;
}

namespace {

// Values read from an INI file are cut to this many characters.
constexpr int IniValueLimit = 2047;

QStringList IniLines(const QString& file, bool* exists)
{
    QByteArray bytes;
    *exists = ReadRegularFile(file, bytes);
    if (!*exists)
        return {};
    // Lines are split on LF only, so a CR stays at the end of each line until the callers trim it.
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'));
}

bool IsSection(const QString& trimmed, QString* name)
{
    if (!trimmed.startsWith(u'[') || !trimmed.contains(u']'))
        return false;
    *name = trimmed.mid(1, trimmed.indexOf(u']') - 1).trimmed();
    return true;
}

} // namespace

QString ReadIniString(const QString& file, const QString& section, const QString& key, const QString& def)
{
    bool exists = false;
    const QStringList lines = IniLines(file, &exists);
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        QString name;
        if (IsSection(line, &name)) {
            // Each section header decides anew whether the following lines belong, so a section
            // repeated later in the file is searched too.
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines without "=", or with nothing before it, are skipped; keys compare without regard
        // to case, and the first match wins.
        if (!inSection || eq <= 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // A matching pair of double or single quotes is removed, so "\"a b\"" reads as a b; a lone
        // quote is kept.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.left(IniValueLimit);
    }
    return def;
}

void WriteIniString(const QString& file, const QString& section, const QString& key, const QString& value)
{
    bool exists = false;
    QStringList lines = IniLines(file, &exists);
    // The empty item after the final line break is dropped, so writing the lines back with one
    // trailing break adds no blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QString entry = key + u'=' + value;
    qsizetype sectionAt = -1, insertAt = -1;
    bool replaced = false;
    for (qsizetype i = 0; i < lines.size() && !replaced; ++i) {
        const QString line = lines[i].trimmed();
        QString name;
        if (IsSection(line, &name)) {
            // Only the first section with this name is edited; the next header after it ends the
            // scan.
            if (sectionAt >= 0)
                break;
            if (name.compare(section, Qt::CaseInsensitive) == 0)
                sectionAt = insertAt = i + 1;
            continue;
        }
        if (sectionAt < 0)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            // The line is rewritten as key=value, losing its old spacing and quotes.
            lines[i] = entry;
            replaced = true;
        } else if (!line.isEmpty()) {
            // The entry goes after the section's last non-empty line, so blank lines before the
            // next section stay after it.
            insertAt = i + 1;
        }
    }
    if (!replaced) {
        // When the section is missing, its header is added at the end of the file with the entry
        // under it.
        if (sectionAt < 0) {
            lines << u'[' + section + u']';
            insertAt = lines.size();
        }
        lines.insert(insertAt, entry);
    }
    ReplaceFileWhole(file, (lines.join(u'\n') + u'\n').toUtf8());
}

bool ReadRegularFile(const QString& path, QByteArray& bytes)
{
    bytes.clear();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting on a FIFO, which the regular-file check below then rejects.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Anything but a regular file fails with EINVAL.
    if (!ok)
        errno = EINVAL;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Reads interrupted by a signal are retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, n);
    }
    // The read's errno is kept across close, so callers see why the read failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool ReplaceFileWhole(const QString& path, const QByteArray& bytes)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? path.left(slash) : QStringLiteral(".");
    // The temporary lies in the same folder, hidden by a leading dot: "a/b.ini" uses
    // "a/.b.ini.new-XXXXXX" and "b.ini" uses "./.b.ini.new-XXXXXX"; mkostemp replaces the X's with
    // a unique suffix.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + path.mid(slash + 1) + QStringLiteral(".new-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that stores nothing is reported as a full disk.
            if (n == 0)
                errno = ENOSPC;
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // The data is flushed to disk before the rename, so the name never points at contents not yet
    // written.
    ok = ok && ::fdatasync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A rename within one folder replaces the old file in one step, so readers see either the old
    // file or the new one, whole.
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        error = errno;
    }
    // On failure the temporary is removed and errno reports the first error met.
    if (!ok) {
        ::unlink(temporary.constData());
        errno = error;
    }
    return ok;
}

int TimeZoneMinutes(std::time_t when)
{
    std::tm local{};
    if (!localtime_r(&when, &local))
        return 0;
    // tm_gmtoff counts seconds east of UTC: 3600 gives 60 and -18000 gives -300; a failed
    // conversion gives 0.
    return static_cast<int>(local.tm_gmtoff / 60);
}

} // namespace excreport
