// Preloaded into the real program (LD_PRELOAD) by the desktop tests: fires faults into the
// program from outside. Each line written to the named pipe QLY_FAULT_FIFO is one command. The
// window thread's commands run as a call posted to that thread, so they run inside whatever event
// loop it is in at the moment (also the loop of an open report dialog); the other threads'
// commands start their thread at once. A command that starts writes "[fired] <command>" to stderr.
//   throw <text>   a std::runtime_error with the text
//   segv, segv2    a write through a null pointer (two places, so that two reports differ)
//   call-unmapped  a call through a function pointer to an address where nothing is mapped
//   return-unmapped  a write through a null pointer in a routine whose return address points
//                  where nothing is mapped (its caller's frame cannot be read)
//   return-unmapped-sent, return-unmapped-sent-thread  return-unmapped in the window thread or
//                  in a std::thread, and a SIGFPE sent to that thread (tgkill) from inside the
//                  fault handler's first reading of its call stack (the unwinder's first call)
//   read-noncanonical  a read of an address no process can have (a general-protection fault:
//                  the kernel tells no address)
//   abort          abort()
//   busy <ms>, busy2 <ms>  the window thread does not answer for that long
//   busy-opaque <ms>       so too, in a routine without unwind information or exported name
//     (as JIT code is): the unwinder stops there. Once the freeze report's snapshot was taken
//     (its handler's call of backtrace() in that thread), the thread leaves the routine and
//     spins on in another call, on the stack the snapshot saw; the reporter's reads of memory
//     from other threads wait until it has done so.
//   segv-threads <n>      n worker threads write through a null pointer at the same moment
//   segv-main-and-thread  the window thread and a worker do so at the same moment
//     For these two, every faulting thread has reached the fault handler's reading of its call
//     stack before any handler goes on (however busy the machine, no report is made before all
//     the faults came), and with
//     QLY_FAULT_SLOW_HANDLER=answer the last thread of the list then stays in its handler's
//     first step (its call stack) until a report's dialog was answered, in this process or in
//     the report's helper process (60 s at most; then "[preload] no answer" on stderr): a report
//     answered meanwhile meets a fault in flight.
//   QLY_FAULT_ANSWERS=<file>: every dialog answered (QDialog::exec returned) in a process with
//     the preload appends a byte to it.
//   QLY_FAULT_ANSWER_WHEN=<file>: every dialog run (QDialog::exec) in a process with the preload
//     is answered with its OK button (the report dialog's "Id2"; accept() for others) once the
//     file exists, however long that takes (the reporter's own answer waits longer, e.g. with
//     QLY_SIVREL_AUTOANSWER_MS=600000).
//   segv-thread, segv-thread2      a std::thread writes through a null pointer
//   segv-qthread, segv-qthread2    a QThread's run() does so
//   throw-thread <text>   a std::runtime_error leaves a std::thread's routine
//   throw-qthread <text>  one leaves a QThread's run()
//   box-over-report  once a report window is the modal window on top, the window thread opens
//                  an information box of the program's own ("Programmhinweis") from a timer, in
//                  that window's event loop
//   windows        "[windows] <title>|<title>|..." of the visible top-level windows
//   texts          "[texts] <text>|<text>|..." of the labels in the visible top-level widgets
// The lines go to stderr, or to the file QLY_FAULT_OUT names (for a program whose stderr is
// nowhere a test can read).
// Faults inside the reporter's own steps, when the variable is set:
//   QLY_FAULT_IN_FLOCK   flock() of a folder (the log folder's lock) writes through null
//   QLY_FAULT_IN_GRAB    QScreen::grabWindow (the report's screen picture) writes through null
//   QLY_FAULT_IN_CONNECT=<port>  connect() to that TCP port (the report mail) writes through null
// Before the application object exists: with QLY_FAULT_EARLY set to one of the words above, the
// program's first call of QCoreApplication::setAttribute or the start of QApplication's
// constructor (whichever comes first, both before the application object exists) faults that way.
// With QLY_FAULT_HOLD_END set, the program's own end after an ending signal (its raise of SIGTERM,
// SIGHUP, SIGINT or SIGQUIT) waits (120 s at most): the process then ends by another course, e.g.
// a fatal signal's handler once its reports are done.
// With QLY_FAULT_PIDS naming a file, every program started with the preload (a restarted one
// too) appends its process id to it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>
#include <netinet/in.h>
#include <sys/socket.h>
#include <QPixmap>
#include <QScreen>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <vector>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <unwind.h>

namespace {

volatile int* volatile g_nothing = nullptr;

} // namespace

// Exported, so that a report's call stack names them (this library carries no debug block).
extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadWriteThroughNull()
{
    *g_nothing = 1;
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadWriteThroughNull2()
{
    *g_nothing = 2;
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadCallUnmapped()
{
    volatile uintptr_t nowhere = 0x12345678;
    reinterpret_cast<void (*)()>(nowhere)();
}

// Enters FaultPreloadWriteThroughNull with the return address 0x10 on the stack, as if called
// from there.
extern "C" __attribute__((visibility("default"))) void FaultPreloadReturnUnmapped();
asm(R"(
    .text
    .p2align 4
    .globl FaultPreloadReturnUnmapped
    .type FaultPreloadReturnUnmapped, @function
FaultPreloadReturnUnmapped:
    pushq $0x10
    jmp FaultPreloadWriteThroughNull@PLT
    .size FaultPreloadReturnUnmapped, .-FaultPreloadReturnUnmapped
)");

extern "C" __attribute__((noinline, visibility("default"))) int FaultPreloadReadNonCanonical()
{
    volatile uintptr_t nowhere = 0x8000000000000000ull;
    return *reinterpret_cast<volatile int*>(nowhere);
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadThrow(const char* text)
{
    throw std::runtime_error(text);
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadAbort()
{
    std::abort();
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadBusy(int ms)
{
    QElapsedTimer clock;
    clock.start();
    unsigned spin = 0; // the clock keeps the loop
    while (clock.elapsed() < ms)
        ++spin;
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadBusy2(int ms)
{
    QElapsedTimer clock;
    clock.start();
    volatile unsigned spin = 0;
    while (clock.elapsed() < ms)
        spin = spin + 1;
}

// Spins until *flag is set. No unwind information and no exported name.
extern "C" __attribute__((visibility("hidden"))) void qly_fault_preload_opaque_spin(const std::atomic<bool>* flag);
asm(R"(
    .text
    .p2align 4
    .type qly_fault_preload_opaque_spin, @function
qly_fault_preload_opaque_spin:
1:  pause
    cmpb $0, (%rdi)
    je 1b
    ret
    .size qly_fault_preload_opaque_spin, .-qly_fault_preload_opaque_spin
)");

namespace {

std::atomic<pid_t> g_opaqueThread{0};
std::atomic<bool> g_opaqueSnapshot{false}; // the snapshot was taken in g_opaqueThread
std::atomic<bool> g_opaqueMoved{false};    // and that thread has left the routine since

} // namespace

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadBusyOpaqueAfter(const std::atomic<bool>* done)
{
    g_opaqueMoved = true;
    qly_fault_preload_opaque_spin(done);
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadBusyOpaque(int ms)
{
    static std::atomic<bool> done;
    done = false;
    g_opaqueSnapshot = false;
    g_opaqueMoved = false;
    g_opaqueThread = pid_t(gettid());
    std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        done = true;
        g_opaqueSnapshot = true;
        g_opaqueMoved = true;
    }).detach();
    qly_fault_preload_opaque_spin(&g_opaqueSnapshot);
    if (!done)
        FaultPreloadBusyOpaqueAfter(&done);
    g_opaqueThread = 0;
}

extern "C" __attribute__((noinline, visibility("default"))) void FaultPreloadWorkerWriteThroughNull(std::atomic<bool>* go)
{
    while (!go->load())
        ;
    *g_nothing = 3;
}

namespace {

// The threads of FaultTogether by id, how many of them are in the fault handler, and what the
// handler's call of _Unwind_Backtrace() (see below) does for them. Set before any of them faults.
constexpr int MaxTogether = 16;
std::atomic<pid_t> g_together[MaxTogether];
std::atomic<int> g_togetherCount{0};
std::atomic<int> g_togetherInHandler{0};
std::atomic<bool> g_holdUntilAnswer{false};
// The thread of return-unmapped-sent, whose fault handler's reading of its call stack is
// interrupted by a signal sent to it.
std::atomic<pid_t> g_sendInUnwinder{0};
using UnwindFunction = _Unwind_Reason_Code (*)(_Unwind_Trace_Fn, void*);
std::atomic<UnwindFunction> g_realUnwind{nullptr};

// Workers that fault together once the flag is set (the window thread too, when asked).
void FaultTogether(int workers, bool windowThread)
{
    static std::atomic<bool> go{false};
    static std::atomic<int> ready{0};
    workers = std::min(workers, MaxTogether - 1);
    g_realUnwind = reinterpret_cast<UnwindFunction>(dlsym(RTLD_NEXT, "_Unwind_Backtrace"));
    const char* hold = std::getenv("QLY_FAULT_SLOW_HANDLER");
    g_holdUntilAnswer = hold && std::strcmp(hold, "answer") == 0;
    g_togetherCount = workers + (windowThread ? 1 : 0);
    if (windowThread)
        g_together[workers] = pid_t(gettid());
    for (int i = 0; i < workers; ++i)
        std::thread([i] {
            g_together[i] = pid_t(gettid());
            ++ready;
            FaultPreloadWorkerWriteThroughNull(&go);
        }).detach();
    while (ready.load() < workers)
        std::this_thread::yield();
    go = true;
    if (windowThread)
        FaultPreloadWriteThroughNull();
}

void SleepMs(int ms)
{
    timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// One line of the preload's own, to stderr or to QLY_FAULT_OUT.
void WriteLine(const std::string& text)
{
    const char* out = std::getenv("QLY_FAULT_OUT");
    const int fd = out && *out ? ::open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : STDERR_FILENO;
    if (fd < 0)
        return;
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    if (fd != STDERR_FILENO)
        ::close(fd);
}

void Announce(const std::string& line)
{
    WriteLine("[fired] " + line + "\n");
}

// A QThread whose run() faults or throws.
class FaultThread : public QThread {
public:
    FaultThread(std::string line) : m_line(std::move(line)) {}
    void run() override
    {
        Announce(m_line);
        if (m_line == "segv-qthread")
            FaultPreloadWriteThroughNull();
        else if (m_line == "segv-qthread2")
            FaultPreloadWriteThroughNull2();
        else
            FaultPreloadThrow(m_line.c_str() + std::strlen("throw-qthread "));
    }

private:
    std::string m_line;
};

// The other threads' commands: their threads start at once. False for a window thread's command.
bool RunInOwnThread(const std::string& line)
{
    if (line.rfind("segv-threads ", 0) == 0) {
        Announce(line);
        FaultTogether(std::atoi(line.c_str() + 13), false);
    } else if (line == "segv-thread" || line == "segv-thread2") {
        std::thread([line] {
            Announce(line);
            if (line == "segv-thread")
                FaultPreloadWriteThroughNull();
            else
                FaultPreloadWriteThroughNull2();
        }).detach();
    } else if (line == "return-unmapped-sent-thread") {
        std::thread([line] {
            Announce(line);
            g_sendInUnwinder = pid_t(gettid());
            FaultPreloadReturnUnmapped();
        }).detach();
    } else if (line.rfind("throw-thread ", 0) == 0) {
        std::thread([line] {
            Announce(line);
            FaultPreloadThrow(line.c_str() + std::strlen("throw-thread "));
        }).detach();
    } else if (line.rfind("segv-qthread", 0) == 0 || line.rfind("throw-qthread ", 0) == 0) {
        (new FaultThread(line))->start();
    } else {
        return false;
    }
    return true;
}

void ListWindows()
{
    std::string text = "[windows]";
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible())
                text += " " + w->title().toStdString() + "|";
    text += "\n";
    WriteLine(text);
}

void ListTexts()
{
    std::string text = "[texts]";
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                for (QLabel* label : w->findChildren<QLabel*>())
                    if (label->isVisible())
                        text += " " + label->text().replace(u'\n', u' ').toStdString() + "|";
    text += "\n";
    WriteLine(text);
}

// The program's own modal box, opened from a timer above the report window on top.
void BoxOverReport()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->property("sivrelReporterWindow").toBool())
            return;
        poll->stop();
        poll->deleteLater();
        QMessageBox::information(nullptr, QStringLiteral("Programmhinweis"), QStringLiteral("Ein Hinweis des Programms."));
    });
    poll->start(50);
}

void Run(const std::string& line)
{
    if (line != "windows" && line != "texts")
        Announce(line);
    if (line.rfind("throw ", 0) == 0)
        FaultPreloadThrow(line.c_str() + 6);
    else if (line == "segv")
        FaultPreloadWriteThroughNull();
    else if (line == "segv2")
        FaultPreloadWriteThroughNull2();
    else if (line == "call-unmapped")
        FaultPreloadCallUnmapped();
    else if (line == "return-unmapped")
        FaultPreloadReturnUnmapped();
    else if (line == "return-unmapped-sent") {
        g_sendInUnwinder = pid_t(gettid());
        FaultPreloadReturnUnmapped();
    }
    else if (line == "read-noncanonical")
        FaultPreloadReadNonCanonical();
    else if (line == "box-over-report")
        BoxOverReport();
    else if (line == "windows")
        ListWindows();
    else if (line == "texts")
        ListTexts();
    else if (line.rfind("busy2 ", 0) == 0)
        FaultPreloadBusy2(std::atoi(line.c_str() + 6));
    else if (line == "abort")
        FaultPreloadAbort();
    else if (line.rfind("busy ", 0) == 0)
        FaultPreloadBusy(std::atoi(line.c_str() + 5));
    else if (line.rfind("busy-opaque ", 0) == 0)
        FaultPreloadBusyOpaque(std::atoi(line.c_str() + 12));
    else if (line.rfind("segv-threads ", 0) == 0)
        FaultTogether(std::atoi(line.c_str() + 13), false);
    else if (line == "segv-main-and-thread")
        FaultTogether(1, true);
}

void ReadCommands(std::string path)
{
    // Read and write, so that the pipe never reports its end between two writers.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string pending;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            while (!QCoreApplication::instance())
                QThread::msleep(50);
            if (!RunInOwnThread(line))
                QMetaObject::invokeMethod(QCoreApplication::instance(), [line] { Run(line); }, Qt::QueuedConnection);
        }
    }
}

__attribute__((constructor)) void StartFaultPreload()
{
    if (const char* pids = std::getenv("QLY_FAULT_PIDS"); pids && *pids && !std::getenv("QLY_SIVREL_HELPER")) {
        const int fd = ::open(pids, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const std::string line = std::to_string(::getpid()) + "\n";
        if (fd >= 0) {
            const ssize_t ignored = ::write(fd, line.data(), line.size());
            (void)ignored;
            ::close(fd);
        }
    }
    const char* fifo = std::getenv("QLY_FAULT_FIFO");
    if (fifo && *fifo && !std::getenv("QLY_SIVREL_HELPER"))
        std::thread(&ReadCommands, std::string(fifo)).detach();
}

} // namespace

namespace {
void FireEarlyFault()
{
    static bool fired = false;
    const char* early = std::getenv("QLY_FAULT_EARLY");
    if (early && !fired && !QCoreApplication::instance() && !std::getenv("QLY_SIVREL_HELPER")) {
        fired = true;
        Run(std::strcmp(early, "throw") == 0 ? std::string("throw Early failure") : std::string(early));
    }
}
} // namespace

// Takes the place of QCoreApplication::setAttribute(Qt::ApplicationAttribute, bool).
extern "C" void FaultPreloadSetAttribute(int attribute, bool on) __asm__("_ZN16QCoreApplication12setAttributeEN2Qt20ApplicationAttributeEb");
extern "C" void FaultPreloadSetAttribute(int attribute, bool on)
{
    FireEarlyFault();
    using Real = void (*)(int, bool);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN16QCoreApplication12setAttributeEN2Qt20ApplicationAttributeEb"));
    if (real)
        real(attribute, on);
}

// Takes the place of QApplication's base constructor QApplication(int&, char**, int): the early
// fault comes before the application object is made.
extern "C" void FaultPreloadApplication(void* self, int& argc, char** argv, int flags) __asm__("_ZN12QApplicationC2ERiPPci");
extern "C" void FaultPreloadApplication(void* self, int& argc, char** argv, int flags)
{
    FireEarlyFault();
    using Real = void (*)(void*, int&, char**, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN12QApplicationC2ERiPPci"));
    real(self, argc, argv, flags);
}

// The size of the answers' file (QLY_FAULT_ANSWERS); -1 without one. Only system calls.
long long AnswersSize()
{
    const char* file = std::getenv("QLY_FAULT_ANSWERS");
    struct stat st {};
    if (!file || !*file)
        return -1;
    return ::stat(file, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Takes the place of _Unwind_Backtrace(), which the fault handler calls first (to read the call
// stack): in the threads of FaultTogether it waits (30 s at most) until all of them are in their
// handlers, then the last one waits, with QLY_FAULT_SLOW_HANDLER=answer, until a dialog was
// answered (no report can have been made before all of them came here). In the thread of
// return-unmapped-sent it sends SIGFPE to the thread once (the handler of that signal runs inside
// this call). Only system calls, as in a signal handler.
extern "C" _Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn trace, void* argument)
{
    const pid_t self = pid_t(gettid());
    if (pid_t victim = self; g_sendInUnwinder.compare_exchange_strong(victim, 0)) {
        static const char line[] = "[preload] SIGFPE sent inside the unwinder\n";
        const ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
        (void)ignored;
        ::syscall(SYS_tgkill, ::getpid(), self, SIGFPE);
    }
    const int count = g_togetherCount.load();
    int index = -1;
    for (int i = 0; i < count && index < 0; ++i)
        if (g_together[i].load() == self)
            index = i;
    if (index >= 0) {
        ++g_togetherInHandler;
        for (int waited = 0; g_togetherInHandler.load() < count && waited < 30000; waited += 5)
            SleepMs(5);
        if (index == count - 1 && g_holdUntilAnswer.load()) {
            const long long before = AnswersSize();
            int waited = 0;
            while (before >= 0 && AnswersSize() <= before && waited < 60000) {
                SleepMs(5);
                waited += 5;
            }
            if (before < 0 || waited >= 60000) {
                static const char line[] = "[preload] no answer: the held fault handler went on without a report answered\n";
                const ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
                (void)ignored;
            }
        }
    }
    // The program's first call comes before any fault (the reporter's activation).
    UnwindFunction real = g_realUnwind.load();
    if (!real) {
        real = reinterpret_cast<UnwindFunction>(dlsym(RTLD_NEXT, "_Unwind_Backtrace"));
        g_realUnwind = real;
    }
    return real ? real(trace, argument) : _URC_END_OF_STACK;
}

// Takes the place of backtrace(), which the freeze report's handler calls in the frozen thread:
// notes the snapshot of busy-opaque.
extern "C" int backtrace(void** buffer, int size)
{
    using BacktraceFunction = int (*)(void**, int);
    static const auto real = reinterpret_cast<BacktraceFunction>(dlsym(RTLD_NEXT, "backtrace"));
    const int n = real ? real(buffer, size) : 0;
    if (pid_t(gettid()) == g_opaqueThread.load())
        g_opaqueSnapshot = true;
    return n;
}

// Takes the place of raise(): holds an ending signal's raise when QLY_FAULT_HOLD_END is set. As
// raise() itself, only system calls (a fault handler calls it too).
extern "C" int raise(int signal)
{
    if (std::getenv("QLY_FAULT_HOLD_END") && (signal == SIGTERM || signal == SIGHUP || signal == SIGINT || signal == SIGQUIT))
        for (int waited = 0; waited < 120000; waited += 100)
            SleepMs(100);
    return int(::syscall(SYS_tgkill, ::getpid(), pid_t(gettid()), signal));
}

// Takes the place of process_vm_readv(): after the snapshot of busy-opaque, other threads' reads
// wait until the busy thread has moved on (at most 10 s).
extern "C" ssize_t process_vm_readv(pid_t pid, const iovec* local, unsigned long liovcnt, const iovec* remote,
                                    unsigned long riovcnt, unsigned long flags)
{
    const pid_t busy = g_opaqueThread.load();
    if (busy && pid_t(gettid()) != busy && g_opaqueSnapshot.load())
        for (int waited = 0; !g_opaqueMoved.load() && waited < 10000; waited += 5)
            SleepMs(5);
    using Real = ssize_t (*)(pid_t, const iovec*, unsigned long, const iovec*, unsigned long, unsigned long);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "process_vm_readv"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(pid, local, liovcnt, remote, riovcnt, flags);
}

// Takes the place of flock(): a folder's lock faults when QLY_FAULT_IN_FLOCK is set.
extern "C" int flock(int fd, int operation)
{
    struct stat st {};
    if (std::getenv("QLY_FAULT_IN_FLOCK") && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        FaultPreloadWriteThroughNull();
    using Real = int (*)(int, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "flock"));
    return real ? real(fd, operation) : -1;
}

// Takes the place of QDialog::exec: notes the answer in QLY_FAULT_ANSWERS.
int QDialog::exec()
{
    using Real = int (*)(QDialog*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN7QDialog4execEv"));
    if (const char* when = std::getenv("QLY_FAULT_ANSWER_WHEN"); when && *when) {
        auto* poll = new QTimer(this);
        const std::string file = when;
        QObject::connect(poll, &QTimer::timeout, this, [this, poll, file] {
            if (::access(file.c_str(), F_OK) != 0)
                return;
            poll->stop();
            if (auto* ok = findChild<QPushButton*>(QStringLiteral("Id2")))
                ok->click();
            else
                accept();
        });
        poll->start(100);
    }
    const int result = real(this);
    if (const char* file = std::getenv("QLY_FAULT_ANSWERS"); file && *file) {
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const ssize_t ignored = ::write(fd, "a", 1);
            (void)ignored;
            ::close(fd);
        }
    }
    return result;
}

// Takes the place of QScreen::grabWindow: faults when QLY_FAULT_IN_GRAB is set.
QPixmap QScreen::grabWindow(WId window, int x, int y, int width, int height)
{
    if (std::getenv("QLY_FAULT_IN_GRAB"))
        FaultPreloadWriteThroughNull();
    using Real = QPixmap (*)(QScreen*, WId, int, int, int, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN7QScreen10grabWindowEyiiii"));
    return real(this, window, x, y, width, height);
}

// Takes the place of connect(): a connection to the TCP port QLY_FAULT_IN_CONNECT names faults.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    if (const char* port = std::getenv("QLY_FAULT_IN_CONNECT"); port && address && address->sa_family == AF_INET
        && length >= socklen_t(sizeof(sockaddr_in))
        && ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == std::atoi(port))
        FaultPreloadWriteThroughNull();
    using Real = int (*)(int, const struct sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    return real ? real(fd, address, length) : -1;
}
