#include "excreport/SivrelSignals.h"
#include "excreport/SivrelCapture.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelRaise.h"
#include "excreport/SivrelReport.h"
#include <QStringList>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace excreport {

namespace {

constexpr int Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t AltStackSize = 64 * 1024;

// What the handler notes about one fault, in memory made before the fault.
struct FaultNote {
    TSivrelFault fault;
    pid_t thread = 0;
    uintptr_t stackPointer = 0;
    uintptr_t stackTop = 0;
    gregset_t registers{};
    int frameCount = 0;
    uintptr_t frames[SivrelMaxRaiseFrames];
    std::atomic<bool> done{false};
    // The report still counts as in flight; whoever clears this (the fault thread when the report
    // is made, the handler when it gave up) counts it off.
    std::atomic<bool> counted{false};
};

// Per thread: its alternate stack (the note sits at its end) and its stack bounds.
struct ThreadFaultState {
    void* altStack = nullptr;
    FaultNote* note = nullptr;
    uintptr_t stackLow = 0;
    uintptr_t stackTop = 0;
    size_t guardSize = 0;
    // The thread is in its fault handler (the process ends from there).
    bool inHandler = false;
    // The handler reads the thread's call stack: a fault of the unwinder returns here.
    sigjmp_buf* unwinding = nullptr;
    ~ThreadFaultState()
    {
        if (altStack) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(altStack);
        }
    }
};
thread_local ThreadFaultState t_state;

// The step of a report the thread runs, where a fatal signal inside it returns to.
struct StepGuard {
    sigjmp_buf jump;
    char section[16];
    StepGuard* outer;
};
thread_local StepGuard* t_step = nullptr;

struct sigaction g_previous[sizeof Signals / sizeof Signals[0]];
std::atomic<bool> g_installed{false};
int g_pipe[2] = {-1, -1};
std::atomic<pid_t> g_faultThreadId{0};
// The signal whose handler the window thread is in (0: none).
std::atomic<int> g_windowThreadSignal{0};
// The notes handed to the fault thread that it has not read yet.
constexpr int UnreadSlots = 32;
std::atomic<FaultNote*> g_unread[UnreadSlots];

void NoteUnread(FaultNote* note)
{
    for (auto& slot : g_unread) {
        FaultNote* none = nullptr;
        if (slot.compare_exchange_strong(none, note))
            return;
    }
}

// False when the note was not (or no longer) among the unread: the program's end took it.
bool TakeUnread(FaultNote* note)
{
    for (auto& slot : g_unread) {
        FaultNote* expected = note;
        if (slot.compare_exchange_strong(expected, nullptr))
            return true;
    }
    return false;
}

std::thread& FaultThread()
{
    static std::thread& thread = *new std::thread;
    return thread;
}

void WriteLine(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

[[noreturn]] void TakeDefaultCourse(int signal)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal); // a blocked or ignored signal: end anyway
}

void NoteStack()
{
    if (t_state.stackTop)
        return;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) {
            t_state.stackLow = reinterpret_cast<uintptr_t>(base);
            t_state.stackTop = t_state.stackLow + size;
        }
        pthread_attr_getguardsize(&attr, &t_state.guardSize);
        pthread_attr_destroy(&attr);
    }
}

// A line for stderr, built on the stack and written with one call: the lines of threads that are
// in the handler at the same moment do not cut into each other. A line longer than the buffer is
// written in pieces.
class ErrorLine {
public:
    ~ErrorLine() { Flush(); }
    ErrorLine& operator<<(const char* text)
    {
        for (; *text; ++text) {
            if (m_used == sizeof m_text)
                Flush();
            m_text[m_used++] = *text;
        }
        return *this;
    }
    void Flush()
    {
        size_t done = 0;
        while (done < m_used) {
            const ssize_t n = write(STDERR_FILENO, m_text + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        m_used = 0;
    }

private:
    char m_text[8192];
    size_t m_used = 0;
};

void WriteNumber(ErrorLine& line, int value)
{
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 11);
    char text[12];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    line << text;
}

void WriteHex(ErrorLine& line, uintptr_t value)
{
    char text[19] = "0x";
    for (int i = 0; i < 16; ++i)
        text[2 + i] = "0123456789ABCDEF"[(value >> (60 - 4 * i)) & 0xF];
    text[18] = '\0';
    line << text;
}

uintptr_t ParseHex(const char*& at)
{
    uintptr_t value = 0;
    for (;; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return value;
        value = value * 16 + uintptr_t(digit);
    }
}

// Where an address lies: " (<file>+<offset>)" from /proc/self/maps, read with system calls only.
void WriteMapping(ErrorLine& out, uintptr_t address)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    char line[512];
    size_t used = 0;
    bool found = false;
    ssize_t n;
    while (!found && (n = ::read(maps, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (buffer[i] != '\n') {
                if (used < sizeof line - 1)
                    line[used++] = buffer[i];
                continue;
            }
            line[used] = '\0';
            used = 0;
            // "start-end perms offset dev inode path"
            const char* at = line;
            const uintptr_t from = ParseHex(at);
            const uintptr_t to = *at == '-' ? ParseHex(++at) : 0;
            if (address < from || address >= to)
                continue;
            found = true;
            while (*at && *at != ' ')
                ++at; // the end address
            while (*at == ' ')
                ++at;
            while (*at && *at != ' ')
                ++at; // the permissions
            while (*at == ' ')
                ++at;
            const uintptr_t offset = ParseHex(at);
            const char* path = line + std::strlen(line);
            while (path > line && path[-1] != ' ')
                --path;
            // An anonymous mapping ends with its inode; it names no file.
            if (*path != '/' && *path != '[')
                path = "anonymous";
            out << " (" << path << "+";
            WriteHex(out, address - from + offset);
            out << ")";
        }
    }
    ::close(maps);
}

// What is known of a fault whose report could not be made, where the program's messages go: the
// signal, the thread, the address and the return addresses, each with the file it lies in.
void WriteFaultNote(const char* heading, const FaultNote& note)
{
    ErrorLine line;
    line << heading << "[ERROR] - Signal ";
    WriteNumber(line, note.fault.Signal);
    line << " in thread ";
    WriteNumber(line, int(note.thread));
    line << (note.thread == getpid() ? " (the main thread)" : "") << " at ";
    WriteHex(line, note.fault.Address);
    WriteMapping(line, note.fault.Address);
    line << "; frames:";
    for (int i = 0; i < note.frameCount; ++i) {
        line << " ";
        WriteHex(line, note.frames[i]);
        WriteMapping(line, note.frames[i]);
    }
    line << "\n";
}

// Counts the note's report off, once.
void CountOff(FaultNote* note)
{
    if (note->counted.exchange(false))
        SivrelReportFinished();
}

// Whether the bytes at an instruction address can be read, asked of the kernel (no fault, safe in
// a signal handler): the unwinder reads the code there when the address has no unwind information.
bool CodeReadable(uintptr_t address)
{
    unsigned char code[16];
    iovec local{code, sizeof code};
    iovec remote{reinterpret_cast<void*>(address), sizeof code};
    const ssize_t read = ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1UL, &remote, 1UL, 0UL);
    if (read >= 0)
        return true;
    if (errno == EFAULT)
        return false;
    // Reading one's own memory refused (a sandbox): whether the page is mapped at all.
    const long page = ::sysconf(_SC_PAGESIZE);
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(address & ~uintptr_t(page - 1)), 1, &resident) == 0;
}

// The return addresses the unwinder has read so far; kept in memory, so that the count survives
// a jump out of the unwinder.
struct FrameCollector {
    void** frames;
    int capacity;
    volatile int count;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument)
{
    auto* collector = static_cast<FrameCollector*>(argument);
    const uintptr_t ip = _Unwind_GetIP(context);
    // The outermost frame's return address is 0: the stack ends there.
    if (collector->count >= collector->capacity || ip == 0)
        return _URC_END_OF_STACK;
    collector->frames[collector->count] = reinterpret_cast<void*>(ip);
    collector->count = collector->count + 1;
    return _URC_NO_REASON;
}

// The call stack of the thread in its fault handler, as far as it can be read. The unwinder reads
// the code at a return address that has no unwind information (looking for the signal
// trampoline): at an address where nothing is mapped it faults. SIGSEGV and SIGBUS are let
// through meanwhile, and the handler's first step jumps back here; the frames read until then
// are the call stack. A handler nested in another one's reading (a signal sent to the thread
// meanwhile) puts the outer reading's recovery point back when it is done: a later fault of the
// outer unwinder still returns there.
int ReadFrames(void** frames, int capacity)
{
    FrameCollector collector{frames, capacity, 0};
    sigjmp_buf* const outer = t_state.unwinding;
    sigjmp_buf recovery;
    // The mask saved is the handler's: the jump back blocks the signals again.
    if (sigsetjmp(recovery, 1) == 0) {
        t_state.unwinding = &recovery;
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGSEGV);
        sigaddset(&faults, SIGBUS);
        sigset_t before;
        pthread_sigmask(SIG_UNBLOCK, &faults, &before);
        _Unwind_Backtrace(&CollectFrame, &collector);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    t_state.unwinding = outer;
    return collector.count;
}

// A fatal signal another process sent (kill, tgkill, sigqueue) that landed on one of the reporter's
// own threads is no fault of that thread: it goes on to the window thread with the same sender,
// where it is reported as sent. False when it could not be passed on.
bool PassOnToWindowThread(int signal, const siginfo_t* info)
{
    const pid_t window = SivrelMainThreadId() ? SivrelMainThreadId() : getpid();
    if (window == gettid())
        return false;
    siginfo_t copy = *info;
    // The kernel lets a thread claim the code of kill() or tgkill() only for a signal to itself:
    // to the window thread the signal goes as queued (the report reads the same for all three).
    if (copy.si_code == SI_USER || copy.si_code == SI_TKILL)
        copy.si_code = SI_QUEUE;
    // The handler blocks its own signal: one passed on while the window thread is in it waits
    // there until the process ends.
    const bool waits = g_windowThreadSignal.load() == signal;
    if (::syscall(SYS_rt_tgsigqueueinfo, getpid(), window, signal, &copy) != 0)
        return false;
    ErrorLine line;
    line << "[ERROR] - Signal ";
    WriteNumber(line, signal);
    line << " sent to a thread of the exception reporter was passed on to the window thread";
    if (waits)
        line << ", which is in the handler of this signal itself: it waits there, and the report in progress goes on";
    line << ".\n";
    return true;
}

void FaultHandler(int signal, siginfo_t* info, void* context)
{
    // A fault of the unwinder while this thread reads its call stack (a signal that was sent is
    // handled as any other).
    if (sigjmp_buf* recovery = t_state.unwinding; recovery && info->si_code > 0)
        siglongjmp(*recovery, 1);
    const int saved = errno;
    const pid_t self = gettid();
    if (!SivrelActive() || !g_installed || g_pipe[1] < 0) {
        errno = saved;
        TakeDefaultCourse(signal);
    }
    const bool reporterThread = self == g_faultThreadId.load() || SivrelIsReportThread();
    // One the program sent itself (raise(), abort() in the reporter's code) is that thread's own.
    if (reporterThread && info->si_code <= 0 && info->si_pid != getpid() && PassOnToWindowThread(signal, info)) {
        errno = saved;
        return;
    }
    // Inside a step of a report: that step is abandoned, the report goes on.
    if (StepGuard* guard = t_step) {
        t_step = guard->outer;
        {
            ErrorLine line;
            line << "[ERROR] - Section: " << guard->section << " - A fatal signal (";
            WriteNumber(line, signal);
            line << ") inside this step of the report; the step was skipped.\n";
        }
        errno = saved;
        siglongjmp(guard->jump, 1);
    }
    if (reporterThread) {
        WriteLine("[ERROR] - A fatal signal inside the exception reporter ended the program.\n");
        TakeDefaultCourse(signal);
    }
    // A signal sent to this thread (kill, tgkill, sigqueue) while it is in this handler already:
    // the thread's note belongs to the first fault, whose report may be on its way. This one is
    // noted on the stack the handler runs on, reported, and then the first fault's handler goes
    // on (it ends the process).
    const bool sentWhileInHandler = t_state.inHandler && info->si_code <= 0;
    // The thread's note is the first handler's: any handler nested in it (a signal sent meanwhile,
    // or a fault of another kind in the handler's own steps) notes on the stack it runs on, as a
    // thread without its own note (no alternate stack) does.
    FaultNote local;
    FaultNote* note = t_state.note && !t_state.inHandler ? t_state.note : &local;
    // A nested handler's own faults are its own: the outer handler's reading of the call stack,
    // which this one interrupted, gets its recovery point back when this one returns.
    sigjmp_buf* const outerReading = t_state.unwinding;
    if (t_state.inHandler)
        t_state.unwinding = nullptr;
    if (!t_state.inHandler && self == SivrelMainThreadId())
        g_windowThreadSignal = signal;
    t_state.inHandler = true;
    note->done = false;
    // The report is in flight from the first moment on: a report that ends the process (Terminate
    // or Restart) meanwhile waits for it instead of ending the process while this handler still
    // takes its notes (the call stack may take long on a busy machine).
    SivrelReportRaised();
    note->counted = true;
    const auto* uc = static_cast<const ucontext_t*>(context);
    note->fault = TSivrelFault();
    note->fault.Signal = signal;
    note->fault.Code = info->si_code;
    note->fault.Address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (info->si_code <= 0) {
        // Sent (kill, tgkill, sigqueue): si_addr holds the sender's ids, and the page-fault error
        // code is whatever the last real one left.
        note->fault.SenderPid = info->si_pid;
    } else {
        note->fault.DataAddress = reinterpret_cast<uintptr_t>(info->si_addr);
        note->fault.PageFaultError = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
        const uintptr_t data = note->fault.DataAddress;
        const size_t guard = t_state.guardSize ? t_state.guardSize : 4096;
        note->fault.InStackGuard = (signal == SIGSEGV || signal == SIGBUS) && t_state.stackLow
                                   && data + guard >= t_state.stackLow && data < t_state.stackLow + 4096;
    }
    std::memcpy(note->registers, uc->uc_mcontext.gregs, sizeof note->registers);
    note->stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    note->stackTop = t_state.stackTop;
    note->thread = self;
    // The frames from the faulting instruction on (the unwinder was warmed up at the activation).
    // A jump or call to memory that cannot be read (a dangling function pointer) leaves the
    // unwinder nothing to read there: it would fault again inside this handler, where the signal
    // is blocked, and the kernel would end the process without a report. Then the faulting
    // address is the one frame known.
    void* frames[SivrelMaxRaiseFrames + 8];
    int n = 1;
    frames[0] = reinterpret_cast<void*>(note->fault.Address);
    if (CodeReadable(note->fault.Address))
        n = std::max(ReadFrames(frames, SivrelMaxRaiseFrames + 8), 1);
    int first = 0;
    while (first < n && reinterpret_cast<uintptr_t>(frames[first]) != note->fault.Address)
        ++first;
    if (first == n)
        first = 0;
    note->frameCount = 0;
    for (int i = first; i < n && note->frameCount < SivrelMaxRaiseFrames; ++i)
        note->frames[note->frameCount++] = reinterpret_cast<uintptr_t>(frames[i]);

    // From here on this thread never runs on: a report that waits for it (a dialog it shows)
    // does not wait in vain, and its windows no longer keep this wait from giving up.
    SivrelHoldThisThread();
    SivrelGiveUpThisThreadsReports();
    // Another report is in flight, and this one may wait behind it for long (a dialog nobody
    // answers): what is known of the fault is kept on stderr at once, once the note is among the
    // unread (where the program's end finds what stderr says is waiting).
    NoteUnread(note);
    if (SivrelPendingReports() > 1)
        WriteFaultNote("[ERROR] - A fatal signal's report waits behind another report; what is known of it:\n", *note);
    ssize_t written;
    do
        written = write(g_pipe[1], &note, sizeof note);
    while (written < 0 && errno == EINTR);
    bool gaveUp = false;
    if (written == static_cast<ssize_t>(sizeof note)) {
        // Wait for the report; give up when it makes no progress for a while. Every wait of the
        // fault thread on this report's behalf (for the report lock, for an earlier report) lies
        // inside this one.
        if (!SivrelWaitWhileReportsProgress([note] { return !note->done.load(); })) {
            gaveUp = true;
            WriteFaultNote("[ERROR] - The report of a fatal signal made no progress for 30 s and was given up.\n", *note);
        }
    }
    TakeUnread(note);
    CountOff(note);
    if (sentWhileInHandler) {
        // Back to the first fault's handler, which waits for its own report and the others.
        t_state.unwinding = outerReading;
        errno = saved;
        return;
    }
    // Other reports came meanwhile (another fatal signal's, an exception's waiting for the report
    // lock or queued behind a report): they are logged and shown before the process ends. After
    // this report was given up no report has moved for 30 s, and the report thread is still busy
    // with this one: a further wait would wait in vain.
    if (gaveUp ? SivrelPendingReports() - SivrelReportsGivenUp() > 0
               : !SivrelWaitWhileReportsProgress([] { return SivrelReportsLeft(); }))
        WriteLine("[ERROR] - The report of another fault made no progress for 30 s and was given up.\n");
    if (SivrelEndRequested()) {
        // The user chose Terminate or Restart: the thread that finished the last report ends the
        // process so; should none do so, this one does.
        SivrelWaitWhileReportsProgress([] { return true; });
        SivrelEndNow();
    }
    errno = saved;
    TakeDefaultCourse(signal);
}

TExceptNotifyParams ParamsOf(const FaultNote* note)
{
    TExceptNotifyParams params;
    params.ThreadId = note->thread;
    params.GuiThreadHeld = note->thread == SivrelMainThreadId();
    params.StackStart = note->stackPointer;
    params.StackTop = note->stackTop;
    // The first frame is the faulting instruction itself, where the call stack starts.
    if (note->frameCount > 1)
        params.Frames.assign(note->frames + 1, note->frames + note->frameCount);
    const auto reg = [note](int r) { return static_cast<uint64_t>(note->registers[r]); };
    params.Registers = std::array<uint64_t, 8>{reg(REG_RAX), reg(REG_RDI), reg(REG_RBX), reg(REG_RSI),
                                               reg(REG_RCX), reg(REG_RSP), reg(REG_RDX), reg(REG_RIP)};
    return params;
}

void RunFaultThread()
{
    g_faultThreadId = gettid();
    pthread_setname_np(pthread_self(), "sivrel-fault");
    for (;;) {
        FaultNote* note = nullptr;
        const ssize_t n = read(g_pipe[0], &note, sizeof note);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof note) || !note)
            return;
        try {
            const TExceptNotifyParams params = ParamsOf(note);
            const std::exception_ptr object = SivrelFaultException(note->fault);
            // The report's own bookkeeping takes over from the note, unless the program's end has
            // kept the note meanwhile (this thread was busy with an earlier report): then the
            // report is over.
            const int id = SivrelTakeOverReport(object, note->fault.Address, params, [note] { return TakeUnread(note); });
            if (id >= 0) {
                DispatchException(object, note->fault.Address, params, 0, id);
                SivrelReportKept(id);
            }
        } catch (...) {
            TakeUnread(note);
        }
        // The last report in flight: a Terminate or Restart chosen in any of them ends the process
        // now (the signal's handler waits for that), from this thread rather than a handler.
        if (note->counted.exchange(false))
            SivrelReportFinished();
        if (SivrelEndRequested() && !SivrelReportsLeft())
            SivrelEndNow();
        note->done = true;
    }
}

} // namespace

bool SivrelRunStep(TSivrelStepSection section, const std::function<void()>& step)
{
    StepGuard guard;
    std::strncpy(guard.section, section.Section, sizeof guard.section - 1);
    guard.section[sizeof guard.section - 1] = '\0';
    guard.outer = t_step;
    if (sigsetjmp(guard.jump, 1) != 0) {
        // The handler has put the outer guard back.
        return false;
    }
    t_step = &guard;
    // The fault a test asks for inside this step.
    if (const char* wanted = std::getenv("QLY_SIVREL_FAULT_STEP"); wanted && std::strcmp(wanted, guard.section) == 0)
        raise(SIGSEGV);
    try {
        step();
    } catch (...) {
        t_step = guard.outer;
        throw;
    }
    t_step = guard.outer;
    return true;
}

QStringList SivrelUnreadFaultReports()
{
    QStringList texts;
    for (auto& slot : g_unread)
        if (FaultNote* note = slot.exchange(nullptr))
            texts << SivrelShortReportText(SivrelFaultException(note->fault), note->fault.Address, ParamsOf(note));
    return texts;
}

bool SivrelIsFaultThread()
{
    return g_faultThreadId.load() == gettid();
}

void SivrelPrepareThreadForFaults()
{
    NoteStack();
    if (t_state.altStack)
        return;
    // The note sits above the stack area the handler runs on.
    void* block = std::malloc(AltStackSize + sizeof(FaultNote));
    if (!block)
        return;
    stack_t ss{};
    ss.ss_sp = block;
    ss.ss_size = AltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(block);
        return;
    }
    t_state.altStack = block;
    t_state.note = new (static_cast<char*>(block) + AltStackSize) FaultNote;
}

void SivrelInstallSignalHandlers()
{
    if (g_installed)
        return;
    if (pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    FaultThread() = std::thread(&RunFaultThread);
    SivrelPrepareThreadForFaults();
    // The unwinder's first call finds its tables (and binds the call): not in a handler.
    void* warm[4];
    FrameCollector collector{warm, 4, 0};
    _Unwind_Backtrace(&CollectFrame, &collector);
    struct sigaction sa {};
    sa.sa_sigaction = &FaultHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
        sigaction(Signals[i], &sa, &g_previous[i]);
    // A report no log takes goes to stderr: a pipe there that nobody reads fails that write
    // (the dialog says the report was kept nowhere) instead of ending the program.
    struct sigaction pipeAction {};
    if (sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && !(pipeAction.sa_flags & SA_SIGINFO)
        && pipeAction.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
    g_installed = true;
}

void SivrelRemoveSignalHandlers()
{
    if (!g_installed)
        return;
    g_installed = false;
    for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
        sigaction(Signals[i], &g_previous[i], nullptr);
    ::close(g_pipe[1]);
    g_pipe[1] = -1;
    if (FaultThread().joinable())
        FaultThread().join();
    ::close(g_pipe[0]);
    g_pipe[0] = -1;
}

} // namespace excreport
