#pragma once
// TFocusReturn: keeps the keyboard focus away from a destructive button.
//
// A button that greys itself after its action ("Speichern" once stored) hands Qt's focus to the
// next control of the tab chain, which on our pages is often its "Löschen" neighbour: a second
// key press there would delete what was just stored. For the guarded buttons of a page the focus
// goes back to the page's input the user worked in last (or to a fallback) instead. Buttons that
// delete keep no focus after a key press either, so the same key cannot delete twice in a row.
#include "platform/app/EventGuard.h"
#include <QObject>
#include <QPointer>
#include <QSet>

class QAbstractButton;
class QWidget;

class TFocusReturn : public platform::TGuardedEvents<QObject> {
public:
    // page: the controls whose last focused input is remembered; fallback: where the focus goes
    // when no input of the page had it yet.
    TFocusReturn(QWidget* page, QWidget* fallback);

    // A button whose disabling must not move the focus along the tab chain.
    void GuardGreying(QAbstractButton* button);
    // A button that, once clicked while it holds the focus, gives it back to the last input.
    void ReturnAfterClick(QAbstractButton* button);

    // The input of the page the user typed or clicked in last, else the one focused last
    // (nullptr when none was focused yet).
    QWidget* LastInput() const;
    // Puts the focus on the last input, or on the fallback.
    void Return();

protected:
    bool GuardedEventFilter(QObject* watched, QEvent* e) override;

private:
    void FocusChanged(QWidget* old, QWidget* now);
    bool IsInput(QWidget* w) const;

    QPointer<QWidget> FPage;
    QPointer<QWidget> FFallback;
    QPointer<QWidget> FLast;
    QPointer<QWidget> FLastEdited;
    QPointer<QWidget> FWindowFocus;  // the control of the page's window that had its focus last
    QSet<QAbstractButton*> FGuarded;
    QSet<QAbstractButton*> FReturning;
    bool FReturningNow = false;
};
