#include "controls/FocusReturn.h"
#include "platform/app/EventGuard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QWidget>

TFocusReturn::TFocusReturn(QWidget* page, QWidget* fallback) : TGuardedEvents(page), FPage(page), FFallback(fallback)
{
    connect(qApp, &QApplication::focusChanged, this,
            platform::GuardSlot(this, [this](QWidget* old, QWidget* now) { FocusChanged(old, now); }));
    qApp->installEventFilter(this);
}

bool TFocusReturn::GuardedEventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type type = e->type();
    // A guarded button greyed while its window is not the active one (a progress box over it
    // holds the activation): Qt moves the window's focus on along the tab chain without a focus
    // change of the application, which the window takes up once it is active again.
    if (type == QEvent::EnabledChange && FWindowFocus == watched) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && FGuarded.contains(button) && !button->isEnabled() && button->window()->focusWidget() != button) {
            FWindowFocus = nullptr;
            Return();
        }
    }
    // Typing (not moving on) or clicking in an input is editing it.
    if ((type == QEvent::KeyPress || type == QEvent::MouseButtonRelease) && watched->isWidgetType()) {
        bool edit = type == QEvent::MouseButtonRelease;
        if (type == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt:
            case Qt::Key_Meta: case Qt::Key_Escape: case Qt::Key_Return: case Qt::Key_Enter:
                break;
            default:
                edit = true;
            }
        }
        // A click in a scroll area's viewport edits the area.
        auto* w = static_cast<QWidget*>(watched);
        while (w && w->focusPolicy() == Qt::NoFocus && !w->isWindow())
            w = w->parentWidget();
        if (edit && IsInput(w))
            FLastEdited = w;
    }
    return QObject::eventFilter(watched, e);
}

void TFocusReturn::GuardGreying(QAbstractButton* button)
{
    FGuarded.insert(button);
    connect(button, &QObject::destroyed, this, [this, button] { FGuarded.remove(button); });
}

void TFocusReturn::ReturnAfterClick(QAbstractButton* button)
{
    FReturning.insert(button);
    connect(button, &QObject::destroyed, this, [this, button] { FReturning.remove(button); });
    // Connected after the button's own handlers, so this runs when the action is done.
    // The window's focus, also when a box the action showed has left no window active yet.
    connect(button, &QAbstractButton::clicked, this, [this, button] {
        if (button->window()->focusWidget() == button)
            Return();
    });
}

QWidget* TFocusReturn::LastInput() const
{
    if (FLastEdited && FLastEdited->isEnabled() && FLastEdited->isVisible())
        return FLastEdited;
    return FLast;
}

bool TFocusReturn::IsInput(QWidget* w) const
{
    if (!w || !FPage || !FPage->isAncestorOf(w) || w->focusPolicy() == Qt::NoFocus)
        return false;
    // Command buttons act; check boxes and radio buttons hold a value the user edits.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
    return true;
}

void TFocusReturn::Return()
{
    QWidget* target = LastInput();
    if (!target || !target->isEnabled() || !target->isVisible())
        target = FFallback;
    if (target && target->isEnabled() && target->isVisible()) {
        target->setFocus(Qt::OtherFocusReason);
        FWindowFocus = target;
    }
}

void TFocusReturn::FocusChanged(QWidget* old, QWidget* now)
{
    // The page's window's own focus: kept while a box or another window has the activation.
    if (now && FPage && now->window() == FPage->window())
        FWindowFocus = now;
    if (FReturningNow)
        return;
    // Qt has already passed the focus on from a guarded button that was just disabled.
    auto* button = qobject_cast<QAbstractButton*>(old);
    if (button && FGuarded.contains(button) && !button->isEnabled()) {
        FReturningNow = true;
        Return();
        FReturningNow = false;
        return;
    }
    if (IsInput(now))
        FLast = now;
}
