#pragma once
// Work the wizard hands to a thread of its own while its window goes on painting and "Abbrechen"
// works: a library call that may block for long (a database server that accepts the connection
// and never answers, a damaged data file the library never returns from).
#include <functional>

namespace importwizard {

// Runs work in a thread of its own; keepAlive is called every few milliseconds while it runs and
// may raise to give up (the exception is raised again here). True when the work ended (its own
// failure is raised again here); false when it was given up after `limitMs` (negative: no
// limit). Given up, the thread goes on alone and ends by itself: whatever it uses must be owned
// by the work (captured shared pointers), never by the caller's stack. `givenUp` tells the
// caller which way it ended.
bool InBackground(std::function<void()> work, const std::function<void()>& keepAlive, bool* givenUp,
                  long long limitMs = -1);

// How many works were given up (by their limit or by keepAlive) and still run: each holds a
// thread, and whatever its work holds, until the library call it waits in returns.
int GivenUpWorkRunning();

} // namespace importwizard
