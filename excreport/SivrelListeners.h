#pragma once
// Listeners of a report: objects in the listener list and three process-wide procedures, which
// may cancel a report, skip or repeat single actions and veto the termination. Their events run
// in the thread the report is about, which serves them while it waits for the report.
#include "excreport/SivrelLists.h"
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace excreport {

// The actions of a report that listeners hear about.
enum TSivrelAction : int {
    atShowingException = 0,  // before the report is shown
    atShowedException = 1,   // after it was shown
    atSavingLogFile = 2,     // before the log is written
    atSavedLogFile = 3,      // after the log was written (the error event: writing failed)
    atSendingEmail = 4,      // before the mail is sent
    atSentEmail = 5,         // after the mail was sent (the error event: sending failed)
    atTerminating = 6,       // the user asked to terminate or restart; clearing the flag vetoes
};

using TSivrelExceptionNotify = std::function<void(const TSivrelExceptionRecord& record, bool& handled)>;
using TSivrelActionNotify = std::function<void(const TSivrelExceptionRecord& record, int action, bool& flag)>;

// A listener: each event may be empty.
struct TSivrelListener {
    TSivrelExceptionNotify ExceptionNotify;
    TSivrelActionNotify ActionNotify;      // flag: Execute (action 6: TerminateRequested)
    TSivrelActionNotify ActionErrorNotify; // flag: Retry
};

// The listener list: listeners are not owned. Any thread may change it at any time, also a
// listener while it is called; an index out of range raises std::out_of_range.
class TSivrelLogList {
public:
    int Count() const;
    TSivrelListener* Items(int index) const;
    void Add(TSivrelListener* listener);
    void Remove(TSivrelListener* listener);
    void Delete(int index);
    void Clear();
    // The listeners as they are now.
    std::vector<TSivrelListener*> Snapshot() const;
    // The event of a listener that is still in the list (empty when it was removed meanwhile),
    // copied under the lock: the call runs on the copy, unlocked.
    template <typename Event>
    Event EventOf(TSivrelListener* listener, Event TSivrelListener::*event) const
    {
        const std::lock_guard lock(m_lock);
        for (TSivrelListener* item : m_items)
            if (item == listener)
                return listener->*event;
        return Event();
    }

private:
    mutable std::mutex m_lock;
    std::vector<TSivrelListener*> m_items;
};

// The process's listener list (made by the activation) and the three procedures.
TSivrelLogList& SivrelListeners();
extern TSivrelExceptionNotify SivrelExceptionNotify;
extern TSivrelActionNotify SivrelActionNotify;
extern TSivrelActionNotify SivrelActionErrorNotify;

bool HasExceptionNotify();
bool HasActionNotify();
bool HasActionErrorNotify();
// Each listener with the event set, from the last to the first, then the procedure when set. The
// listeners are those of the list when the event starts; one removed meanwhile is not called, one
// added meanwhile waits for the next event; none is called twice.
void FireExceptionNotify(const TSivrelExceptionRecord& record, bool& handled);
// The same with a copy of the record.
void FireActionNotify(const TSivrelExceptionRecord& record, int action, bool& execute);
void FireActionErrorNotify(const TSivrelExceptionRecord& record, int action, bool& retry);

// The record of the report in progress, published for the listeners (nullptr when none).
void SivrelPublishRecord(const TSivrelExceptionRecord* record);
const TSivrelExceptionRecord* SivrelPublishedRecord();

// The thread that waits for the published report: the faulting thread itself, or the thread that
// stands in for it (a crashed thread's fault, the freeze watch). 0 means the record's ThreadId.
void SivrelSetWaitingThread(pid_t thread);
pid_t SivrelWaitingThread();

// Threads held in a fatal-signal handler: they never run on (the signal ends the process after
// its report). Marking is safe in a signal handler; a thread stays marked.
void SivrelMarkThreadHeld(pid_t thread);
bool SivrelThreadHeld(pid_t thread);

// The report in progress waits for a step that a thread now held in a fatal-signal handler was
// running (a dialog that thread showed): it can never end. The calling thread (the report's)
// notes that and sleeps until the process ends; the next report goes ahead without it.
[[noreturn]] void SivrelStrandReport();
bool SivrelReportStranded();

// Runs the procedure in the thread that waits for the published report: queued for it, and run
// in SivrelServeListenerCall while the caller waits in steps of 10 ms. Without a published
// report, or in that thread itself, it runs here. An exception from it is swallowed. False when
// it did not run: that thread is held in a fatal-signal handler (a call it was running strands
// the report, see SivrelStrandReport).
bool RunInFaultingThread(const std::function<void()>& procedure);
// Called by the thread that waits for its report: runs a call queued for it. True when one ran.
bool SivrelServeListenerCall();
// Whether the calling thread is inside a listener's notification of a report.
bool SivrelInListenerCall();

} // namespace excreport
