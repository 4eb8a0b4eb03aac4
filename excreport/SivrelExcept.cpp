#include "excreport/SivrelExcept.h"
#include "excreport/SivrelModules.h"
#include <atomic>
#include <mutex>

namespace excreport {

namespace {

std::atomic<TSivrelModulesList*> g_modules{nullptr};
std::mutex g_modulesMutex;

std::mutex g_freezeMutex;
TSivrelFreezeControl g_freeze;

} // namespace

TSivrelModulesList* SivrelModules()
{
    return g_modules.load(std::memory_order_acquire);
}

TSivrelModulesList* SivrelCreateModules()
{
    std::lock_guard lock(g_modulesMutex);
    if (!g_modules.load())
        g_modules.store(new TSivrelModulesList, std::memory_order_release);
    return g_modules.load();
}

void SivrelFreeModules()
{
    std::lock_guard lock(g_modulesMutex);
    delete g_modules.exchange(nullptr);
}

std::shared_ptr<TSivrelModuleOptionsEx> CurrentSivrelLogOptions()
{
    if (TSivrelModulesList* list = SivrelModules()) {
        if (const TSivrelModuleRef self = list->ModuleInfo(SivrelThisModule()); self && self->Options) {
            self->Options->MarkAsCurrent();
            return std::shared_ptr<TSivrelModuleOptionsEx>(self, self->Options.get());
        }
    }
    throw EAssertionFailed(QStringLiteral("Cannot use 'CurrentSivrelLogOptions' function without SivrelLog activate."));
}

void SivrelSetFreezeControl(const TSivrelFreezeControl& control)
{
    std::lock_guard lock(g_freezeMutex);
    g_freeze = control;
}

void StartFreezeDetector()
{
    try {
        if (!SivrelModules() || !CurrentSivrelLogOptions()->FreezeActive())
            return;
    } catch (const EAssertionFailed&) {
        return; // no entry for this module
    }
    std::lock_guard lock(g_freezeMutex);
    if (g_freeze.Start)
        g_freeze.Start();
}

void StopFreezeDetector()
{
    std::lock_guard lock(g_freezeMutex);
    if (g_freeze.Stop)
        g_freeze.Stop();
}

} // namespace excreport

// ---------------------------------------------------------------- activation and dispatch

#include "excreport/SivrelCapture.h"
#include "excreport/SivrelHook.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelRaise.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelFreeze.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelSignals.h"
#include "excreport/SivrelThreads.h"
#include "excreport/SivrelSupport.h"
#include "platform/app/Application.h"
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace excreport {

namespace {

std::atomic<bool> g_active{false};
std::atomic<bool> g_handlingEnabled{false};
// This module is a library and the main program carries the reporter: its exceptions go to the
// program's reporter, and this module installs no hooks of its own.
std::atomic<bool> g_forwarding{false};
std::atomic<bool> g_hooksInstalled{false};
pid_t g_mainThreadId = 0;
pthread_t g_mainThread{};
uintptr_t g_mainStackTop = 0;
std::terminate_handler g_previousTerminate = nullptr;
uintptr_t g_ownHandleException = 0;
uintptr_t g_ownShowException = 0;
std::exception_ptr g_lastUnhandled;

// The reporter is switched on by a constructor that runs before this file's dynamic
// initialisation, and off after the static objects are gone: its state lives in function-local
// objects that are made on first use and never destroyed.

thread_local bool t_inHandler = false;
// The dispatches this thread is inside (waiting for the report lock, or for its report), and how
// many of them count as reports in flight.
thread_local int t_dispatchDepth = 0;
thread_local int t_counted = 0;

// The report thread: made at the activation, it waits for one report at a time.
class ReportThread {
public:
    void Start()
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            return;
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Running() const { return m_thread.joinable(); }
    pid_t Id() const { return m_id.load(); }
    // Hands the job over; Done() tells when it has run.
    void Post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = std::move(job);
            m_done = false;
        }
        m_wake.notify_all();
    }
    bool Done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    // Running a job (without a lock: also asked in a signal handler).
    bool Busy() const { return m_busy.load(); }

private:
    void Run()
    {
        m_id = gettid();
        pthread_setname_np(pthread_self(), "sivrel-report");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_job; });
            if (m_job) {
                std::function<void()> job = std::move(m_job);
                m_job = nullptr;
                m_busy = true;
                lock.unlock();
                job();
                lock.lock();
                m_busy = false;
                m_done = true;
            } else if (m_stop) {
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    bool m_done = true;
    std::atomic<bool> m_busy{false};
    bool m_stop = false;
    std::atomic<pid_t> m_id{0};
    std::thread m_thread;
};
ReportThread& TheReportThread()
{
    static ReportThread& thread = *new ReportThread;
    return thread;
}

// ReportLock: one report at a time, re-entrant for the thread that holds it. A thread held in a
// fatal-signal handler never gives it back: a waiter takes it over once the report it was made
// for is over, or can never end (stranded).
class TReportLock {
public:
    bool TryLock()
    {
        const pid_t self = gettid();
        pid_t owner = 0;
        if (m_owner.compare_exchange_strong(owner, self)) {
            m_depth = 1;
            return true;
        }
        if (owner == self) {
            ++m_depth;
            return true;
        }
        if (SivrelThreadHeld(owner) && (TheReportThread().Done() || SivrelReportStranded())
            && m_owner.compare_exchange_strong(owner, self)) {
            m_depth = 1;
            return true;
        }
        return false;
    }
    void Unlock()
    {
        if (m_owner.load() == gettid() && --m_depth == 0)
            m_owner.store(0);
    }
    pid_t Owner() const { return m_owner.load(); }

private:
    std::atomic<pid_t> m_owner{0};
    int m_depth = 0; // touched by the owner only
};
TReportLock& ReportLock()
{
    static TReportLock& lock = *new TReportLock;
    return lock;
}
// Holds the report lock for a scope; waits for it without a GUI.
struct TReportLockHolder {
    TReportLockHolder()
    {
        while (!ReportLock().TryLock())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TReportLockHolder() { ReportLock().Unlock(); }
    TReportLockHolder(const TReportLockHolder&) = delete;
    TReportLockHolder& operator=(const TReportLockHolder&) = delete;
};

// A report raised while the report lock could not be waited for: made after the report in
// progress.
struct TQueuedReport {
    std::exception_ptr Object;
    uintptr_t Address = 0;
    TExceptNotifyParams Params;
    uint8_t Mode = 0;
    int WaitingId = 0;
};
std::mutex& QueueMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}
std::deque<TQueuedReport>& Queue()
{
    static std::deque<TQueuedReport>& queue = *new std::deque<TQueuedReport>;
    return queue;
}

bool OnGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void NoteFocus(TExceptNotifyParams& params)
{
    if (!OnGuiThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    params.FocusClass = QString::fromLatin1(focus->metaObject()->className()).left(256);
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        // A hidden text is named, never shown, nor its length.
        params.FocusText = edit->echoMode() == QLineEdit::Normal ? edit->text().left(256) : QStringLiteral("(Kennwort)");
    } else {
        params.FocusText = focus->windowTitle().left(256);
    }
}

// The main window to the front: the first visible parentless window that is not a tool window.
void MainWindowToFront()
{
    if (!OnGuiThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->parentWidget() || (w->windowFlags() & Qt::WindowType_Mask) == Qt::Tool)
            continue;
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
        return;
    }
}

// The frames, raise address and CPU state of an exception: from its raise note, else the frames
// from here (then the registers are not known).
void Origin(const std::exception_ptr& error, const void* givenAddress, uintptr_t& address, TExceptNotifyParams& params)
{
    std::vector<uintptr_t>& frames = params.Frames;
    if (const auto note = SivrelRaiseRecord(error)) {
        address = SivrelRaiseAddress(*note);
        // The first frame is the raise itself, which the call stack starts with.
        frames.assign(note->Frames.begin() + (note->Frames.empty() ? 0 : 1), note->Frames.end());
        std::array<uint64_t, 8> registers;
        std::copy(note->Registers.begin(), note->Registers.end(), registers.begin());
        registers[7] = address;
        params.Registers = registers;
        params.StackWords = note->StackWords;
        return;
    }
    address = reinterpret_cast<uintptr_t>(givenAddress);
    void* here[SivrelMaxRaiseFrames];
    const int n = backtrace(here, SivrelMaxRaiseFrames);
    frames.assign(reinterpret_cast<uintptr_t*>(here) + (n > 1 ? 1 : 0), reinterpret_cast<uintptr_t*>(here) + n);
    if (!address && !frames.empty())
        address = frames.front() - 1;
}

// The application's handler and message display, taken over.
void ReporterHandleException(platform::Application& app, std::exception_ptr error)
{
    if (ExceptionManager(&error, nullptr, 1))
        reinterpret_cast<platform::Application::ExceptionRoutine>(g_ownHandleException)(app, error);
}

void ReporterShowException(platform::Application& app, std::exception_ptr error)
{
    if (!g_handlingEnabled || ExceptionManager(&error, nullptr, 1))
        reinterpret_cast<platform::Application::ExceptionRoutine>(g_ownShowException)(app, error);
}

void DrainQueue();

// An exception that nothing caught: one report, then the program ends with exit code 1 (or as a
// report's Terminate or Restart asked).
[[noreturn]] void ReporterTerminate()
{
    const std::exception_ptr error = std::current_exception();
    if (error && g_active && error != g_lastUnhandled) {
        g_lastUnhandled = error;
        ExceptionManager(&error, nullptr, 0);
    }
    if (g_active) {
        // This report may wait behind another one, which this thread holds up: the queue's
        // reports are made here when this thread holds the lock, and this thread is held, so
        // that the others' windows no longer wait for it. Every report in flight ends before the
        // process does.
        if (ReportLock().Owner() == gettid()) {
            const bool inHandler = t_inHandler;
            t_inHandler = true;
            DrainQueue();
            t_inHandler = inHandler;
        }
        SivrelHoldThisThread();
        SivrelGiveUpThisThreadsReports();
        SivrelWaitWhileReportsProgress([] { return SivrelReportsLeft(); });
        if (SivrelEndRequested())
            SivrelEndNow();
    }
    std::fflush(nullptr);
    if (gettid() == getpid())
        std::exit(1);
    _exit(1);
}

} // namespace

bool SivrelActive()
{
    return g_active.load();
}

bool SivrelForwarding()
{
    return g_forwarding.load();
}

pthread_t SivrelMainThread()
{
    return g_mainThread;
}

pid_t SivrelMainThreadId()
{
    return g_mainThreadId;
}

uintptr_t SivrelMainStackTop()
{
    return g_mainStackTop;
}

bool SivrelIsReportThread()
{
    return TheReportThread().Id() == gettid();
}

void SivrelGiveUpThisThreadsReports()
{
    SivrelGiveUpReports(t_counted);
    t_counted = 0;
}

bool SivrelReportsLeft()
{
    return SivrelPendingReports() - SivrelReportsGivenUp() > 0 || (TheReportThread().Busy() && !SivrelReportStranded());
}

void InstallHooks();

bool SivrelActivate()
{
    const TReportLockHolder lock;
    if (g_active)
        return true;
    g_active = true;
    const uintptr_t main = SivrelMainModule();
    g_forwarding = SivrelThisModule() != main && SivrelCarriesData(ModuleFileName(main));
    SivrelCreateOwnSharedBlock();
    SivrelNoteStartValues();
    SivrelCreateModules();
    try {
        const auto options = CurrentSivrelLogOptions();
        const TSivrelModuleRef self = SivrelModules()->ModuleInfo(SivrelThisModule());
        if (!self || !self->DebugInfo.Present())
            throw EAssertionFailed(QStringLiteral("no debug block"));
    } catch (const EAssertionFailed&) {
        SivrelFreeModules();
        g_active = false;
        return false;
    }
    g_mainThreadId = gettid();
    g_mainThread = pthread_self();
    g_mainStackTop = CurrentStackTop();
    TSivrelReportState& r = SivrelReport();
    r.WorkingOptions.SetDefaults();
    r.TerminateRequested = false;
    r.ReportsThisRun = 0;
    r.LastReportedAddress = 0;
    SivrelThreads().Clear();
    ClearWarning();
    g_handlingEnabled = true;

    if (!g_forwarding)
        InstallHooks();
    SivrelRegisterFreezeWatch();
    StartFreezeDetector();
    return true;
}

void InstallHooks()
{
    g_hooksInstalled = true;
    g_previousTerminate = std::set_terminate(&ReporterTerminate);
    // The raise and thread hooks in one pass over each module's import slots.
    SivrelHookRaiseAndThreads(SivrelRedirectableModules());
    SivrelSetRaiseActive(true);
    g_ownHandleException = HookProcedure(reinterpret_cast<uintptr_t*>(&platform::Application::HandleExceptionSlot),
                                         reinterpret_cast<uintptr_t>(&ReporterHandleException),
                                         QStringLiteral("platform::Application::HandleException"));
    g_ownShowException = HookProcedure(reinterpret_cast<uintptr_t*>(&platform::Application::ShowExceptionSlot),
                                       reinterpret_cast<uintptr_t>(&ReporterShowException),
                                       QStringLiteral("platform::Application::ShowException"));
    TheReportThread().Start();
    SivrelInstallSignalHandlers();
}

void SivrelDeactivate()
{
    SivrelCloseOwnSharedBlock();
    if (!g_active.exchange(false))
        return;
    // The watch may wait for ReportLock in a report of its own: stop it before taking the lock.
    StopFreezeDetector();
    SivrelSetFreezeControl({});
    const TReportLockHolder lock;
    if (g_hooksInstalled.exchange(false)) {
        std::set_terminate(g_previousTerminate);
        SivrelRemoveSignalHandlers();
        SivrelSetRaiseActive(false);
        UnhookProcedure(reinterpret_cast<uintptr_t*>(&platform::Application::HandleExceptionSlot));
        UnhookProcedure(reinterpret_cast<uintptr_t*>(&platform::Application::ShowExceptionSlot));
        TheReportThread().Stop();
    }
    SivrelThreads().Clear();
    SivrelReport().CallStack.reset();
    SivrelListeners().Clear();
    SivrelFreeModules();
}

namespace {

bool OptionsActive()
{
    try {
        return CurrentSivrelLogOptions()->Active();
    } catch (const EAssertionFailed&) {
        return false;
    }
}

// Waits for the report lock. A GUI thread keeps its windows painted and serves the windows of the
// report in progress meanwhile; input to the program's own windows is dropped.
void AcquireReportLock()
{
    if (!OnGuiThread()) {
        while (!ReportLock().TryLock())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    if (ReportLock().TryLock())
        return;
    TSivrelBlockedInput blocked(true);
    while (!ReportLock().TryLock()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One pause of a thread that waits for reports: a GUI thread keeps its windows painted (input
// goes only to the reporter's windows), any thread serves the listener calls of the report it
// waits for.
void WaitTick(bool gui)
{
    if (gui)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    SivrelServeListenerCall();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs one report on the report thread while this thread waits (here, when the report thread is
// gone or stranded in an earlier report), then clears the report's values. Lock held.
bool RunOneReport(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params, uint8_t mode,
                  int waitingId)
{
    bool result = true;
    // The program's end has kept this report already (as far as it was known): it is over.
    if (!SivrelReportStillWaiting(waitingId))
        return false;
    SivrelSetReportInProgress(waitingId);
    SivrelSetWaitingThread(gettid());
    SivrelReportProgress.fetch_add(1);
    // The job lives on the heap: a report thread stranded inside it never returns, and may keep it.
    auto job = std::make_shared<std::function<void()>>();
    auto outcome = std::make_shared<std::atomic<bool>>(true);
    *job = [object, address, params, mode, outcome] { outcome->store(ReportException(object, address, params, mode)); };
    const bool gui = OnGuiThread();
    if (!TheReportThread().Running() || SivrelReportStranded()) {
        // This thread makes the report itself; its windows open here.
        TSivrelBlockedInput blocked(gui);
        (*job)();
    } else {
        TheReportThread().Post([job] { (*job)(); });
        TSivrelBlockedInput blocked(gui);
        while (!TheReportThread().Done() && !SivrelReportStranded())
            WaitTick(gui);
    }
    result = outcome->load();
    SivrelSetReportInProgress(0);
    SivrelReportKept(waitingId);
    TSivrelReportState& r = SivrelReport();
    SivrelPublishRecord(nullptr);
    SivrelSetWaitingThread(0);
    r.Record = TSivrelExceptionRecord();
    r.CallStack.reset();
    r.Exception = nullptr;
    return result;
}

// The reports queued behind the one in progress, one after the other. Lock held.
void DrainQueue()
{
    for (;;) {
        TQueuedReport next;
        {
            std::lock_guard lock(QueueMutex());
            if (Queue().empty())
                return;
            next = std::move(Queue().front());
            Queue().pop_front();
        }
        RunOneReport(next.Object, next.Address, next.Params, next.Mode, next.WaitingId);
        SivrelReportFinished();
    }
}

// After a report of this thread: when the user chose to end the program, the process ends once
// the other reports in flight are done (their windows answered).
void EndWhenAsked()
{
    if (!SivrelEndRequested())
        return;
    const bool gui = OnGuiThread();
    TSivrelBlockedInput blocked(gui);
    SivrelWaitWhileReportsProgress([] { return SivrelPendingReports() - SivrelReportsGivenUp() > t_counted
                                               || (TheReportThread().Busy() && !SivrelReportStranded()); },
                                   [gui] { WaitTick(gui); });
    SivrelEndNow();
}

} // namespace

bool DispatchException(std::exception_ptr object, uintptr_t address, TExceptNotifyParams params, uint8_t mode, int keptAs)
{
    // The report thread never waits for a report (the one it builds holds the lock).
    if (!g_active || SivrelIsReportThread())
        return true;
    // An exception a listener raises while it is told of a report belongs to that report: it is
    // left to the program (a report of it would tell the listener again, and so on).
    if (SivrelInListenerCall())
        return true;
    if (params.ThreadId == 0)
        params.ThreadId = gettid();
    // The fault thread makes the reports of fatal signals, which their handlers count.
    const bool faultThread = SivrelIsFaultThread();
    if (!faultThread && (t_dispatchDepth > 0 || SivrelServingReportStep())) {
        // This thread waits for a report (for the lock, or for its own report) and runs a
        // window's events meanwhile, or it runs a window of the report in progress: it cannot
        // wait for the lock. The report is made right after the one in progress (before the
        // process may end); the exception counts as handled.
        if (!OptionsActive())
            return true;
        NoteFocus(params);
        SivrelReportRaised();
        const int waitingId = SivrelNoteReportWaiting(object, address, params);
        std::lock_guard lock(QueueMutex());
        Queue().push_back({std::move(object), address, std::move(params), mode, waitingId});
        return false;
    }
    if (!faultThread) {
        SivrelReportRaised();
        ++t_counted;
    }
    ++t_dispatchDepth;
    // Another thread's report is in progress: this one may wait for it long (a dialog nobody
    // answers), and is kept on stderr meanwhile.
    int waitingId = keptAs;
    if (const pid_t owner = ReportLock().Owner(); owner && owner != gettid() && OptionsActive()) {
        if (waitingId)
            SivrelWriteReportWaiting(waitingId);
        else
            waitingId = SivrelNoteReportWaiting(object, address, params);
    }
    AcquireReportLock();
    bool result = true;
    if (!t_inHandler) {
        t_inHandler = true;
        if (OptionsActive()) {
            if (mode == 1 || mode == 0)
                MainWindowToFront();
            NoteFocus(params);
            result = RunOneReport(object, address, params, mode, waitingId);
        }
        // Reports raised meanwhile inside this report's windows, or by this thread while it waited.
        DrainQueue();
        t_inHandler = false;
    }
    SivrelReportKept(waitingId);
    ReportLock().Unlock();
    --t_dispatchDepth;
    if (!faultThread) {
        --t_counted;
        SivrelReportFinished();
        EndWhenAsked();
    }
    return result;
}

} // namespace excreport

extern "C" bool ExceptionManager(const void* exceptObject, const void* exceptAddr, uint8_t mode)
{
    using namespace excreport;
    if (!g_active || !exceptObject || SivrelIsReportThread())
        return true;
    if (g_forwarding) {
        // The program's entry answers (the first "ExceptionManager" of the process that is not
        // this module's own).
        using Entry = bool (*)(const void*, const void*, uint8_t);
        const auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "ExceptionManager"));
        if (entry && SivrelModuleOfAddress(reinterpret_cast<uintptr_t>(entry)) != SivrelThisModule())
            return entry(exceptObject, exceptAddr, mode);
    }
    const std::exception_ptr& error = *static_cast<const std::exception_ptr*>(exceptObject);
    if (!IsReportable(error) || !g_handlingEnabled)
        return true;
    TExceptNotifyParams params;
    uintptr_t address = 0;
    Origin(error, exceptAddr, address, params);
    return DispatchException(error, address, params, mode);
}
