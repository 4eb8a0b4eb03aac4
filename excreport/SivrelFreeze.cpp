#include "excreport/SivrelFreeze.h"
#include "excreport/SivrelCallStack.h"
#include "excreport/SivrelCapture.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelRaise.h"
#include "excreport/SivrelReport.h"
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <sys/uio.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace excreport {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ProbeMs = 50;

// The main thread's state at one moment, noted by its signal handler.
struct Snapshot {
    std::atomic<bool> taken{false};
    uintptr_t rip = 0;
    uintptr_t rsp = 0;
    // RAX, RDI, RBX, RSI, RCX, RSP, RDX, RIP, and the 16 stack words from RSP (the thread runs on
    // and changes them once its handler returns).
    std::array<uint64_t, 8> registers{};
    std::array<uint64_t, 16> stack{};
    bool stackCopied = false;
    int frameCount = 0;
    uintptr_t frames[SivrelMaxRaiseFrames];
    // When the unwinder could not walk the stack from RIP: the stack from RSP up (at most what a
    // scan reads), for the report's scan. The live stack has changed by the time the report
    // scans it.
    size_t scanCount = 0;
    uint64_t scan[SivrelMaxStackScan / 8];
};
Snapshot g_snapshot;

int SnapshotSignal()
{
    return SIGRTMIN + 7;
}

void SnapshotHandler(int, siginfo_t*, void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
    g_snapshot.rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    g_snapshot.rsp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    const auto reg = [uc](int r) { return static_cast<uint64_t>(uc->uc_mcontext.gregs[r]); };
    g_snapshot.registers = {reg(REG_RAX), reg(REG_RDI), reg(REG_RBX), reg(REG_RSI),
                            reg(REG_RCX), reg(REG_RSP), reg(REG_RDX), reg(REG_RIP)};
    // A system call, safe in a signal handler; it fails instead of faulting on unmapped memory.
    iovec local{g_snapshot.stack.data(), sizeof g_snapshot.stack};
    iovec remote{reinterpret_cast<void*>(g_snapshot.rsp), sizeof g_snapshot.stack};
    g_snapshot.stackCopied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof g_snapshot.stack);
    if (!g_snapshot.stackCopied && g_snapshot.rsp && g_snapshot.rsp + sizeof g_snapshot.stack <= SivrelMainStackTop()) {
        // Refused (a sandbox): the words lie within the thread's own stack, above this handler.
        std::memcpy(g_snapshot.stack.data(), reinterpret_cast<const void*>(g_snapshot.rsp), sizeof g_snapshot.stack);
        g_snapshot.stackCopied = true;
    }
    void* frames[SivrelMaxRaiseFrames + 8];
    const int n = backtrace(frames, SivrelMaxRaiseFrames + 8);
    int first = 0;
    while (first < n && reinterpret_cast<uintptr_t>(frames[first]) != g_snapshot.rip)
        ++first;
    if (first == n)
        first = 0;
    g_snapshot.frameCount = 0;
    for (int i = first; i < n && g_snapshot.frameCount < SivrelMaxRaiseFrames; ++i)
        g_snapshot.frames[g_snapshot.frameCount++] = reinterpret_cast<uintptr_t>(frames[i]);
    // Fewer than two return addresses: the report scans the stack instead, and that must be the
    // stack of this moment.
    g_snapshot.scanCount = 0;
    const uintptr_t top = SivrelMainStackTop();
    if (g_snapshot.frameCount < 3 && g_snapshot.rsp && g_snapshot.rsp < top) {
        const size_t bytes = std::min<uintptr_t>(top - g_snapshot.rsp, sizeof g_snapshot.scan) & ~size_t(7);
        iovec into{g_snapshot.scan, bytes};
        iovec from{reinterpret_cast<void*>(g_snapshot.rsp), bytes};
        const ssize_t got = process_vm_readv(getpid(), &into, 1, &from, 1, 0);
        if (got > 0) {
            g_snapshot.scanCount = size_t(got) / 8;
        } else {
            std::memcpy(g_snapshot.scan, reinterpret_cast<const void*>(g_snapshot.rsp), bytes);
            g_snapshot.scanCount = bytes / 8;
        }
    }
    g_snapshot.taken.store(true);
}

// The main window: the first visible parentless top-level window that is not a tool window.
QWidget* MainWindow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->parentWidget() && (w->windowFlags() & Qt::WindowType_Mask) != Qt::Tool)
            return w;
    return nullptr;
}

// What the GUI thread tells the watch of the main window.
struct MainWindowNote {
    std::atomic<bool> found{false};
    std::atomic<bool> gone{false};
};

class FreezeWatch {
public:
    void Start()
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            return;
        InstallSnapshotHandler();
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            thread = std::move(m_thread);
        }
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
    }

private:
    static void InstallSnapshotHandler()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction sa {};
            sa.sa_sigaction = &SnapshotHandler;
            sa.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&sa.sa_mask);
            sigaction(SnapshotSignal(), &sa, nullptr);
        });
    }

    // Sleeps up to ms milliseconds; false when asked to end.
    bool Pause(int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (m_stop)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !m_stop;
    }

    // Asks the GUI thread for something and waits up to ProbeMs for the answer.
    template <typename Call>
    bool AskGui(QObject* context, Call call)
    {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        if (!QMetaObject::invokeMethod(
                context, [answered, call] { call(); answered->store(true); }, Qt::QueuedConnection))
            return true; // nothing to ask: counts as an answer
        const auto until = Clock::now() + std::chrono::milliseconds(ProbeMs);
        while (!answered->load() && Clock::now() < until && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return answered->load();
    }

    int TimeoutMs()
    {
        try {
            return std::max(0, CurrentSivrelLogOptions()->FreezeTimeout()) * 1000;
        } catch (const EAssertionFailed&) {
            return 0;
        }
    }

    void Run()
    {
        // 1. The main window, once there is one. Only the GUI thread touches it: this thread
        // learns that it was found and whether it is gone since, never where it is (the GUI
        // thread may delete it at any moment). The answer may come after the wait for it: it
        // counts when it comes.
        const auto window = std::make_shared<MainWindowNote>();
        while (!m_stop && !window->found) {
            if (QObject* context = SivrelGuiThreadAnchor())
                AskGui(context, [window] {
                    QWidget* found = MainWindow();
                    if (!found || window->found.exchange(true))
                        return;
                    QObject::connect(found, &QObject::destroyed, [window] { window->gone = true; });
                });
            if (!window->found && !Pause(ProbeMs))
                return;
        }
        // 2. Probes, answered by the GUI thread; a window that no longer exists counts as
        // answering.
        while (!m_stop) {
            int missed = 0;
            int timeout = 0;
            do {
                QObject* context = SivrelGuiThreadAnchor();
                // A window thread held in a fatal-signal handler is not frozen: its report runs.
                const bool held = SivrelThreadHeld(SivrelMainThreadId());
                if (context && !window->gone && !held && !AskGui(context, [] {}) && !window->gone) {
                    missed += ProbeMs;
                } else {
                    for (int i = 0; i < 5; ++i)
                        if (!Pause(ProbeMs))
                            return;
                    missed = 0;
                }
                timeout = TimeoutMs();
            } while (!m_stop && (timeout == 0 || missed < timeout));
            if (m_stop)
                return;
            ReportFreeze();
        }
    }

    void ReportFreeze()
    {
        g_snapshot.taken = false;
        if (pthread_kill(SivrelMainThread(), SnapshotSignal()) != 0)
            return;
        for (int i = 0; i < 200 && !g_snapshot.taken; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!g_snapshot.taken || !g_snapshot.rip || !g_snapshot.rsp || SivrelThreadHeld(SivrelMainThreadId()))
            return;
        QString message;
        try {
            message = CurrentSivrelLogOptions()->FreezeMessage();
        } catch (const EAssertionFailed&) {
            return;
        }
        TExceptNotifyParams params;
        params.ThreadId = SivrelMainThreadId();
        params.GuiThreadHeld = true;
        params.StackStart = g_snapshot.rsp;
        params.StackTop = SivrelMainStackTop();
        params.Registers = g_snapshot.registers;
        if (g_snapshot.stackCopied)
            params.StackWords = g_snapshot.stack;
        if (g_snapshot.frameCount > 1)
            params.Frames.assign(g_snapshot.frames + 1, g_snapshot.frames + g_snapshot.frameCount);
        params.StackCopy.assign(g_snapshot.scan, g_snapshot.scan + g_snapshot.scanCount);
        DispatchException(std::make_exception_ptr(EFrozenApplication(message)), g_snapshot.rip, params, 0);
    }

    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

FreezeWatch& Watch()
{
    static FreezeWatch& watch = *new FreezeWatch;
    return watch;
}

} // namespace

void SivrelRegisterFreezeWatch()
{
    SivrelSetFreezeControl({[] { Watch().Start(); }, [] { Watch().Stop(); }});
}

} // namespace excreport
