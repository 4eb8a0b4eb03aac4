#include "spreadsheet/MappedFile.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xls {

namespace {

// The mappings the handler looks after: their page range and whether a page of them was cut.
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> taken{false};
};
constexpr int SlotCount = 64;
Slot g_slots[SlotCount];
struct sigaction g_previous {};
std::mutex g_installing;

uintptr_t PageSize()
{
    static const uintptr_t size = sysconf(_SC_PAGESIZE) > 0 ? uintptr_t(sysconf(_SC_PAGESIZE)) : 4096;
    return size;
}

void OnBus(int signal, siginfo_t* info, void* context)
{
    const int saved = errno;
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : g_slots) {
        const uintptr_t begin = s.begin.load(std::memory_order_acquire);
        const uintptr_t end = s.end.load(std::memory_order_acquire);
        if (!begin || at < begin || at >= end)
            continue;
        // The file ends before this page: zero pages stand in for it and for everything after it
        // in the mapping, the faulting access runs again and reads zeros.
        const uintptr_t page = at & ~(PageSize() - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            s.cut.store(true, std::memory_order_release);
            errno = saved;
            return;
        }
    }
    errno = saved;
    // Not a page of ours: the handler that was there before, or the system's default course
    // (the access runs again and ends the program as it would have without this handler).
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
}

// Puts the handler in front of whatever handles SIGBUS now; done at every mapping, since another
// part of the program (the exception reporter) may have installed its own since the last one.
void InstallHandler()
{
    std::lock_guard lock(g_installing);
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &OnBus)
        return;
    g_previous = current;
    struct sigaction sa {};
    sa.sa_sigaction = &OnBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
}

} // namespace

bool TMappedFile::Open(const QString& fileName)
{
    Unmap();
    m_error.clear();
    // Non-blocking: a named pipe in the file's place must not wait for a writer. Only a regular
    // file is read (a pipe, socket or device has no end to read up to).
    m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = m_fd < 0 ? qt_error_string(errno)
                  : S_ISDIR(st.st_mode) ? qt_error_string(EISDIR)
                  : QStringLiteral("Not a regular file");
        Unmap();
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The size mapped is the one of the identity kept: a write between the two looks goes unseen otherwise.
    m_identity = core::TFileIdentity::Of(m_fd);
    m_size = m_identity ? m_identity->size : st.st_size;
    if (m_size <= 0 || !S_ISREG(st.st_mode))
        return true;
    int slot = -1;
    for (int i = 0; i < SlotCount && slot < 0; ++i) {
        bool expected = false;
        if (g_slots[i].taken.compare_exchange_strong(expected, true))
            slot = i;
    }
    if (slot < 0)
        return true;   // read as a whole instead
    void* p = mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) {
        g_slots[slot].taken.store(false);
        return true;
    }
    InstallHandler();
    Slot& s = g_slots[slot];
    const auto begin = reinterpret_cast<uintptr_t>(p);
    s.cut.store(false, std::memory_order_relaxed);
    s.end.store(begin + (uintptr_t(m_size) + PageSize() - 1) / PageSize() * PageSize(), std::memory_order_release);
    s.begin.store(begin, std::memory_order_release);
    m_slot = slot;
    m_data = static_cast<const uchar*>(p);
    return true;
}

void TMappedFile::Unmap()
{
    if (m_data) {
        Slot& s = g_slots[m_slot];
        s.begin.store(0, std::memory_order_release);
        s.end.store(0, std::memory_order_release);
        munmap(const_cast<uchar*>(m_data), size_t(m_size));
        s.taken.store(false, std::memory_order_release);
        m_data = nullptr;
        m_slot = -1;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray TMappedFile::ReadAll()
{
    QByteArray bytes;
    if (m_fd < 0)
        return bytes;
    qint64 at = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t n = pread(m_fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(chunk, n);
        at += n;
    }
    return bytes;
}

bool TMappedFile::Cut() const { return m_slot >= 0 && g_slots[m_slot].cut.load(std::memory_order_acquire); }

bool TMappedFile::Changed() const
{
    if (Cut())
        return true;
    if (m_fd < 0)
        return false;
    // The change time moves with every write, also one that puts the modification time back.
    const std::optional<core::TFileIdentity> now = core::TFileIdentity::Of(m_fd);
    return now && m_identity && *now != *m_identity;
}

}
