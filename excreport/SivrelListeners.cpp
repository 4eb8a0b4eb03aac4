/*
 * Keeps the listener list and delivers a report's events. Each listener's event is copied under
 * the list lock and called without it, newest listener first, then the process-wide procedure.
 * Alongside, it holds state that threads share during a report: the published record, the thread
 * waiting for it, and a fixed table of threads held in fatal-signal handlers. RunInFaultingThread
 * hands a procedure through a one-call queue to that waiting thread, which runs it in
 * SivrelServeListenerCall.
 */
#include "excreport/SivrelListeners.h"
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace excreport {

TSivrelExceptionNotify SivrelExceptionNotify;
TSivrelActionNotify SivrelActionNotify;
TSivrelActionNotify SivrelActionErrorNotify;

namespace {

std::atomic<const TSivrelExceptionRecord*> g_published{nullptr};
// 0 means the record's ThreadId is the waiting thread.
std::atomic<pid_t> g_waiting{0};

// The queue slot: one call for one thread (ListenerCallLock); Serving while that thread runs it.
std::mutex g_callLock;
// Points at the caller's std::function, which stays alive while the caller waits; the serving
// thread clears it when done, or the caller clears it when it withdraws.
const std::function<void()>* g_queued = nullptr;
pid_t g_queuedFor = 0;
// Once set, the call has been taken and the caller can no longer withdraw it.
bool g_serving = false;

// The held threads: a fixed table, filled from signal handlers.
constexpr int MaxHeld = 64;
// Slots are filled in order and never cleared, so the filled ones form a prefix that
// SivrelThreadHeld can stop after; once all 64 are taken, further threads are not recorded.
std::atomic<pid_t> g_held[MaxHeld];
std::atomic<bool> g_stranded{false};

// Listener calls the thread is inside of.
thread_local int t_listenerCalls = 0;
// Counts per thread, so a nested notification keeps SivrelInListenerCall true until the outermost
// one returns.
struct InListenerCall {
    InListenerCall() { ++t_listenerCalls; }
    ~InListenerCall() { --t_listenerCalls; }
    InListenerCall(const InListenerCall&) = delete;
    InListenerCall& operator=(const InListenerCall&) = delete;
};

void RunGuarded(const std::function<void()>& procedure)
{
    try {
        procedure();
    } catch (...) {
        // a listener's failure never reaches the report
    }
}

// True when a listener in the list has the event set, or else when the procedure is set.
template <typename Event>
bool AnySet(Event TSivrelListener::*event, const Event& procedure)
{
    const TSivrelLogList& list = SivrelListeners();
    for (TSivrelListener* listener : list.Snapshot())
        if (list.EventOf(listener, event))
            return true;
    return static_cast<bool>(procedure);
}

// Each listener of the list as it is now, from the last to the first, while it is still there.
template <typename Event, typename... Args>
void FireEach(Event TSivrelListener::*event, Args&&... args)
{
    const TSivrelLogList& list = SivrelListeners();
    const std::vector<TSivrelListener*> listeners = list.Snapshot();
    // The args are passed as lvalues, not forwarded, so every listener gets the same bool& and
    // sees what earlier ones left in it.
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        if (const Event e = list.EventOf(*it, event))
            e(args...);
}

// Listeners get a copy of the record; its pointer fields still lead to the same lists. The flag is
// shared, so the procedure sees the listeners' changes.
void FireAction(TSivrelActionNotify TSivrelListener::*event, const TSivrelActionNotify& procedure,
                const TSivrelExceptionRecord& record, int action, bool& flag)
{
    const InListenerCall inside;
    const TSivrelExceptionRecord copy = record;
    FireEach(event, copy, action, flag);
    if (procedure)
        procedure(copy, action, flag);
}

} // namespace

TSivrelLogList& SivrelListeners()
{
    // Never destroyed, so it stays usable while static objects are destroyed.
    static TSivrelLogList& list = *new TSivrelLogList;
    return list;
}

bool HasExceptionNotify()
{
    return AnySet(&TSivrelListener::ExceptionNotify, SivrelExceptionNotify);
}

bool HasActionNotify()
{
    return AnySet(&TSivrelListener::ActionNotify, SivrelActionNotify);
}

bool HasActionErrorNotify()
{
    return AnySet(&TSivrelListener::ActionErrorNotify, SivrelActionErrorNotify);
}

int TSivrelLogList::Count() const
{
    const std::lock_guard lock(m_lock);
    return static_cast<int>(m_items.size());
}

TSivrelListener* TSivrelLogList::Items(int index) const
{
    const std::lock_guard lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        throw std::out_of_range("listener index out of range");
    return m_items[static_cast<size_t>(index)];
}

void TSivrelLogList::Add(TSivrelListener* listener)
{
    const std::lock_guard lock(m_lock);
    m_items.push_back(listener);
}

void TSivrelLogList::Remove(TSivrelListener* listener)
{
    const std::lock_guard lock(m_lock);
    // Removes every occurrence, so a listener added twice goes at once.
    std::erase(m_items, listener);
}

void TSivrelLogList::Delete(int index)
{
    const std::lock_guard lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        throw std::out_of_range("listener index out of range");
    m_items.erase(m_items.begin() + index);
}

void TSivrelLogList::Clear()
{
    const std::lock_guard lock(m_lock);
    m_items.clear();
}

std::vector<TSivrelListener*> TSivrelLogList::Snapshot() const
{
    const std::lock_guard lock(m_lock);
    return m_items;
}

void FireExceptionNotify(const TSivrelExceptionRecord& record, bool& handled)
{
    const InListenerCall inside;
    FireEach(&TSivrelListener::ExceptionNotify, record, handled);
    if (SivrelExceptionNotify)
        SivrelExceptionNotify(record, handled);
}

void FireActionNotify(const TSivrelExceptionRecord& record, int action, bool& execute)
{
    FireAction(&TSivrelListener::ActionNotify, SivrelActionNotify, record, action, execute);
}

void FireActionErrorNotify(const TSivrelExceptionRecord& record, int action, bool& retry)
{
    FireAction(&TSivrelListener::ActionErrorNotify, SivrelActionErrorNotify, record, action, retry);
}

void SivrelPublishRecord(const TSivrelExceptionRecord* record)
{
    g_published.store(record);
}

const TSivrelExceptionRecord* SivrelPublishedRecord()
{
    return g_published.load();
}

void SivrelSetWaitingThread(pid_t thread)
{
    g_waiting.store(thread);
}

pid_t SivrelWaitingThread()
{
    return g_waiting.load();
}

// Takes the first slot that holds the thread already or is empty, claiming an empty one with
// compare-exchange so that two threads marking at once get different slots; no lock is used.
void SivrelMarkThreadHeld(pid_t thread)
{
    for (auto& slot : g_held) {
        pid_t empty = 0;
        if (slot.load() == thread || slot.compare_exchange_strong(empty, thread))
            return;
    }
}

bool SivrelThreadHeld(pid_t thread)
{
    // 0 marks empty slots, so it is never held.
    if (thread == 0)
        return false;
    for (const auto& slot : g_held) {
        const pid_t t = slot.load();
        if (t == thread)
            return true;
        if (t == 0)
            return false;
    }
    return false;
}

void SivrelStrandReport()
{
    g_stranded.store(true);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool SivrelReportStranded()
{
    return g_stranded.load();
}

bool RunInFaultingThread(const std::function<void()>& procedure)
{
    const TSivrelExceptionRecord* record = g_published.load();
    // For example, a record with ThreadId 4321 and no waiting thread set sends the call to 4321;
    // when the caller is 4321 itself, it runs the call directly.
    const pid_t waiting = record && g_waiting.load() ? g_waiting.load() : record ? static_cast<pid_t>(record->ThreadId) : 0;
    if (!record || waiting == gettid()) {
        RunGuarded(procedure);
        return true;
    }
    {
        std::lock_guard lock(g_callLock);
        // A held thread cannot serve, so the call is refused before it is queued.
        if (SivrelThreadHeld(waiting))
            return false;
        g_queued = &procedure;
        g_queuedFor = waiting;
        g_serving = false;
    }
    // Polls every 10 ms; the serving thread clears g_queued when the call has run, which ends the
    // wait.
    for (;;) {
        {
            std::lock_guard lock(g_callLock);
            if (!g_queued)
                return true;
            if (SivrelThreadHeld(waiting)) {
                // Not taken yet: withdrawn. Taken: the held thread never comes back from it.
                if (g_serving)
                    break;
                g_queued = nullptr;
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached only when the held thread had already taken the call, so it will never finish.
    SivrelStrandReport();
}

bool SivrelInListenerCall()
{
    return t_listenerCalls > 0;
}

// Takes the call only when it is queued for this thread and not yet taken, runs it, then clears
// the slot, which releases the waiting caller.
bool SivrelServeListenerCall()
{
    const std::function<void()>* call = nullptr;
    {
        std::lock_guard lock(g_callLock);
        if (!g_queued || g_queuedFor != gettid() || g_serving)
            return false;
        call = g_queued;
        g_serving = true;
    }
    // Run without the slot's lock: the caller watches whether this thread is caught by a fault
    // inside the call (a dialog is open for a long time).
    RunGuarded(*call);
    std::lock_guard lock(g_callLock);
    g_queued = nullptr;
    g_serving = false;
    return true;
}

} // namespace excreport
