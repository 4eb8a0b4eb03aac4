#include "EventGuard.h"
#include "Application.h"
#include "KnownError.h"
#include "platform/db/Connection.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_probesCaught{0};

class EGuardProbe : public EKnownError {
public:
    EGuardProbe() : EKnownError(QStringLiteral("Probe")) {}
};
} // namespace

QEvent::Type GuardProbeEvent()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

int GuardProbesCaught() { return g_probesCaught.load(); }

void RaiseGuardProbe() { throw EGuardProbe(); }

void ClickAgain(QObject* receiver)
{
    if (auto* button = qobject_cast<QAbstractButton*>(receiver); button && button->isEnabled())
        button->click();
}

TEventRetry EventFailed(QObject* receiver, QEvent* event, std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EGuardProbe&) {
            ++g_probesCaught;
            return TEventRetry::None;
        } catch (const db::EDatabaseError& e) {
            QCoreApplication* app = QCoreApplication::instance();
            // Another program holds the database beyond the connection's short wait: asked in
            // the window's thread whether to try again, instead of a message or a freeze.
            if (e.IsBusy() && app && QThread::currentThread() == app->thread() && receiver) {
                // A control its handler disabled before the database refused takes no input: its
                // event tried again would do nothing, so the user is told instead of being asked.
                auto* widget = qobject_cast<QWidget*>(receiver);
                if (!widget || widget->isEnabled()) {
                    // (A second failure while the question is open is the same cause again.)
                    if (BusyQuestionOpen())
                        return TEventRetry::None;
                    const QPointer<QObject> alive(receiver);
                    const bool retry = AskRetryBusy(e.message());
                    if (!retry || !alive)
                        return TEventRetry::None;
                    // A button's release, once delivered, is no click any more (the button is
                    // up): the click itself is repeated, if the button still takes it.
                    if (auto* button = qobject_cast<QAbstractButton*>(receiver);
                        button && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease))
                        return button->isEnabled() ? TEventRetry::Click : TEventRetry::None;
                    return TEventRetry::Deliver;
                }
            }
        } catch (...) {
            // Not a database's hold: handled below like any other failure.
        }
        HandleException(error);
    } catch (...) {
        // The handling itself failed (no memory for the box): nothing more can be done here, and
        // nothing may leave the event's delivery.
    }
    return TEventRetry::None;
}

} // namespace platform
