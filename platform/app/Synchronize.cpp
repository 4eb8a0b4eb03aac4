/*
 * Runs functions in the main thread for other threads and carries their exceptions back to the
 * caller. The window-system flag is atomic because any thread may read it.
 */
#include "Synchronize.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <exception>
#include <stdexcept>

namespace platform {

void Synchronize(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw std::logic_error("Synchronize needs the application object");
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    std::exception_ptr error;
    // The blocking call returns only after the lambda has run, so capturing locals by reference is
    // valid. Called from the main thread itself it would deadlock, which the direct branch above
    // avoids.
    const bool delivered = QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!delivered)
        throw std::runtime_error("Synchronize: the main thread did not take the call");
    if (error)
        std::rethrow_exception(error);
}

namespace {
std::atomic<bool> g_windowSystemGone{false};
} // namespace

void SetWindowSystemGone() { g_windowSystemGone = true; }

bool WindowSystemGone() { return g_windowSystemGone; }

void WaitServingCalls(const std::function<bool()>& done)
{
    while (!done()) {
        // Delivers this thread's posted events, among them the queued calls of other threads,
        // without the window system's; the short sleep keeps the loop from spinning.
        QCoreApplication::sendPostedEvents();
        QThread::msleep(2);
    }
}

} // namespace platform
