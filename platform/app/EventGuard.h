#pragma once
// Where events enter a component. No exception may cross Qt's event loop: the application's notify
// catches what leaves the program's own windows, but a component that another program may embed
// (the grid family, the small controls) runs under that program's QApplication, which catches
// nothing. Such a component guards its own event entry: its widgets derive from TGuardedEvents
// (scroll areas from TGuardedScrollArea), whose event(), viewportEvent() and eventFilter() are
// final and run the component's handling (GuardedEvent, GuardedViewportEvent, GuardedEventFilter)
// inside GuardEvent. A failure there is handled as the application's boundary handles it: another
// program holding the database is asked about ("Wiederholen" delivers the event again), a known
// failure is told in German, anything else goes to the exception handler (with a plain
// QApplication: a message box with its text). Whatever the host, no exception leaves.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

// What is left to do after an event's delivery raised.
enum class TEventRetry {
    None,    // handled (asked, told or reported); the event is done
    Deliver, // the user chose to try again: deliver the event once more
    Click,   // the same for a button's release: its click is repeated
};

// Handles the failure of an event's delivery to `receiver` (null when it was destroyed meanwhile)
// the way the application's boundary does. Never raises.
TEventRetry EventFailed(QObject* receiver, QEvent* event, std::exception_ptr error) noexcept;

// Repeats a button's click after "Wiederholen" (the button was released already).
void ClickAgain(QObject* receiver);

// The probe of the guards' test: an event of this type makes every guarded entry raise a known
// failure inside its guard (and GuardProbesCaught counts it), so a test can send it to every
// widget of a component and see that nothing leaves.
QEvent::Type GuardProbeEvent();
int GuardProbesCaught();
[[noreturn]] void RaiseGuardProbe();

// Delivers an event through `deliver` (a callable giving the entry's bool); no exception leaves.
template <class Deliver>
bool GuardEvent(QObject* receiver, QEvent* event, Deliver&& deliver) noexcept
{
    const QPointer<QObject> alive(receiver);
    bool click = false;
    for (;;) {
        try {
            if (click) {
                ClickAgain(alive.data());
                return true;
            }
            if (event->type() == GuardProbeEvent()) [[unlikely]]
                RaiseGuardProbe();
            return deliver();
        } catch (...) {
            switch (EventFailed(alive.data(), event, std::current_exception())) {
            case TEventRetry::None:
                // The failed event is consumed: it must not go on to the parent as unhandled.
                return true;
            case TEventRetry::Deliver:
                if (!alive)
                    return true;
                break;
            case TEventRetry::Click:
                click = true;
                break;
            }
        }
    }
}

// A call into a component that no event of its own delivers (a timer's timeout, the
// application's focus change, a result handed over from a thread): guarded as an event entry.
template <class Call>
void GuardCall(QObject* receiver, Call&& call) noexcept
{
    QEvent none(QEvent::None);
    GuardEvent(receiver, &none, [&] {
        call();
        return true;
    });
}

// A slot for connect() that runs `slot` guarded (GuardCall).
template <class Slot>
auto GuardSlot(QObject* receiver, Slot slot)
{
    // (The return type and the constraint let Qt's count of the arguments a functor takes try
    // fewer arguments without compiling the body for them.)
    return [receiver, slot = std::move(slot)](auto&&... args) -> void
               requires(std::is_invocable_v<const Slot&, decltype(args)...> || std::is_invocable_v<const Slot&>)
    {
        // (A timer's signal passes a private tag that a slot without arguments does not take. The
        // call is made through a generic lambda so that neither form is compiled where it does not fit.)
        const auto call = [](const auto& s, auto&&... a) {
            if constexpr (std::is_invocable_v<decltype(s), decltype(a)...>)
                s(std::forward<decltype(a)>(a)...);
            else
                s();
        };
        GuardCall(receiver, [&] { call(slot, std::forward<decltype(args)>(args)...); });
    };
}

// A widget (or any QObject) of a component whose event entry is guarded. Subclasses override
// GuardedEvent and GuardedEventFilter in place of event() and eventFilter().
template <class Base>
class TGuardedEvents : public Base {
public:
    using Base::Base;

protected:
    bool event(QEvent* e) final
    {
        return GuardEvent(this, e, [&] { return GuardedEvent(e); });
    }
    bool eventFilter(QObject* watched, QEvent* e) final
    {
        return GuardEvent(watched, e, [&] { return GuardedEventFilter(watched, e); });
    }
    virtual bool GuardedEvent(QEvent* e) { return Base::event(e); }
    virtual bool GuardedEventFilter(QObject* watched, QEvent* e) { return Base::eventFilter(watched, e); }
};

// A scroll area of a component: its viewport's events come through viewportEvent().
template <class Base>
class TGuardedScrollArea : public TGuardedEvents<Base> {
public:
    using TGuardedEvents<Base>::TGuardedEvents;

protected:
    bool viewportEvent(QEvent* e) final
    {
        return GuardEvent(this, e, [&] { return GuardedViewportEvent(e); });
    }
    virtual bool GuardedViewportEvent(QEvent* e) { return Base::viewportEvent(e); }
};

} // namespace platform
