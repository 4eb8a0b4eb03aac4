/*
 * Runs a piece of work on a detached thread while the calling thread polls it every 2 ms, calls
 * keepAlive and checks a limit counted by the clock or by the work thread's processor time. The
 * caller and the thread share one State through a shared pointer. A thread that was given up
 * therefore still owns its state and releases the work's captures itself.
 */
#include "importwizard/Background.h"

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace importwizard {

namespace {
std::atomic<int> gGivenUpRunning{0};
} // namespace

namespace {
long long NowNs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
} // namespace

void TThreadCpuClock::Start()
{
    // If getting or reading the clock fails, FStarted stays false and ElapsedMs reports 0, so a
    // processor-time limit never expires.
    FStarted = pthread_getcpuclockid(pthread_self(), &FClock) == 0;
    FStartNs = FStarted ? NowNs(FClock) : 0;
    FStarted = FStarted && FStartNs >= 0;
}

long long TThreadCpuClock::ElapsedMs() const
{
    if (!FStarted)
        return 0;
    const long long now = NowNs(FClock);
    return now < 0 ? 0 : (now - FStartNs) / 1000000;
}

int GivenUpWorkRunning()
{
    return gGivenUpRunning;
}

bool InBackground(std::function<void()> work, const std::function<void()>& keepAlive, bool* givenUp,
                  long long limitMs, TLimitClock limitClock)
{
    struct State {
        std::mutex lock;
        bool done = false;
        bool givenUp = false;   // counted in gGivenUpRunning until the work ends
        std::exception_ptr failure;
        std::function<void()> work;
        TThreadCpuClock cpu;    // started by the work thread, read under the lock until done
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    std::thread([state] {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Started under the lock that the caller reads it under, so the caller sees either 0
            // or a started clock.
            state->cpu.Start();
        }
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
        // The lock orders ending against giving up, so the counter rises only for a work still
        // running and falls once when that work ends.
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
        long long used = 0;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Checked before the limit, so a finished work wins over an exceeded limit in the same
            // poll.
            if (state->done)
                break;
            used = limitClock == TLimitClock::Wall ? clock.elapsed() : state->cpu.ElapsedMs();
        }
        // Strictly greater: a limit of 0 gives up at the first poll that has used a millisecond.
        if (limitMs >= 0 && used > limitMs) {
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
