#include "importwizard/Background.h"

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace importwizard {

namespace {
std::atomic<int> gGivenUpRunning{0};
} // namespace

int GivenUpWorkRunning()
{
    return gGivenUpRunning;
}

bool InBackground(std::function<void()> work, const std::function<void()>& keepAlive, bool* givenUp,
                  long long limitMs)
{
    struct State {
        std::mutex lock;
        bool done = false;
        bool givenUp = false;   // counted in gGivenUpRunning until the work ends
        std::exception_ptr failure;
        std::function<void()> work;
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    std::thread([state] {
        std::exception_ptr failure;
        try {
            state->work();
        } catch (...) {
            failure = std::current_exception();
        }
        // What the work owns goes here, in this thread, also when nobody waits for it any more.
        state->work = nullptr;
        std::lock_guard<std::mutex> guard(state->lock);
        state->failure = failure;
        state->done = true;
        if (state->givenUp)
            --gGivenUpRunning;
    }).detach();
    // Given up: the thread goes on alone and is counted until it ends.
    auto giveUp = [&state, givenUp] {
        *givenUp = true;
        std::lock_guard<std::mutex> guard(state->lock);
        if (!state->done) {
            state->givenUp = true;
            ++gGivenUpRunning;
        }
    };
    QElapsedTimer clock;
    clock.start();
    *givenUp = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->done)
                break;
        }
        if (limitMs >= 0 && clock.elapsed() > limitMs) {
            giveUp();
            return false;
        }
        try {
            keepAlive();
        } catch (...) {
            giveUp();
            throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (state->failure)
        std::rethrow_exception(state->failure);
    return true;
}

} // namespace importwizard
