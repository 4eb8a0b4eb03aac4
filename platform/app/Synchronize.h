#pragma once
// Runs a function in the main thread and waits for it: a blocking queued call from another thread,
// a direct call in the main thread itself. An exception thrown by the function is raised again in
// the calling thread. The main thread must be running its event loop (not waiting for the caller).
#include <functional>

namespace platform {

void Synchronize(const std::function<void()>& fn);

// The connection to the window system broke: the process is about to end. Until then the main
// thread must not run the toolkit's event processing (it would end the process at once); it
// serves the calls of other threads with WaitServingCalls.
void SetWindowSystemGone();
bool WindowSystemGone();
// Serves the calls that other threads hand to the main thread (Synchronize, queued calls) until
// done() holds, without the window system's events; in the main thread.
void WaitServingCalls(const std::function<bool()>& done);

} // namespace platform
