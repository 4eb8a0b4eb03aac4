#pragma once
// Work the wizard hands to a thread of its own while its window goes on painting and "Abbrechen"
// works: a library call that may block for long (a database server that accepts the connection
// and never answers, a damaged data file the library never returns from).
#include <functional>
#include <time.h>

namespace importwizard {

// The processor time one thread has used, read by another while it runs. A library call that
// loops for ever on a damaged file uses it up at any speed; one that is merely slow because the
// machine is busy does not, however long it takes by the clock.
class TThreadCpuClock {
public:
    // In the thread to be measured.
    void Start();
    // From another thread, only while the measured thread surely runs (under a lock it takes to
    // say it ended). 0 before Start.
    long long ElapsedMs() const;

private:
    clockid_t FClock{};
    long long FStartNs = 0;
    bool FStarted = false;
};

// What a limit of InBackground counts: the time by the clock (a server that never answers uses
// no processor time) or the work thread's processor time (a library looping on a damaged file).
enum class TLimitClock { Wall, WorkCpu };

// Runs work in a thread of its own; keepAlive is called every few milliseconds while it runs and
// may raise to give up (the exception is raised again here). True when the work ended (its own
// failure is raised again here); false when it was given up after `limitMs` (negative: no
// limit; counted by `limitClock`). Given up, the thread goes on alone and ends by itself: whatever it uses must be owned
// by the work (captured shared pointers), never by the caller's stack. `givenUp` tells the
// caller which way it ended.
bool InBackground(std::function<void()> work, const std::function<void()>& keepAlive, bool* givenUp,
                  long long limitMs = -1, TLimitClock limitClock = TLimitClock::Wall);

// How many works were given up (by their limit or by keepAlive) and still run: each holds a
// thread, and whatever its work holds, until the library call it waits in returns.
int GivenUpWorkRunning();

} // namespace importwizard
