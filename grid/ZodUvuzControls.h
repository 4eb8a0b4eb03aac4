#pragma once
// The editors of form controls in mini-HTML cells: a (masked) line edit and a combo box. Enter and
// Tab end the edit; Tab moves on to the next control of the cell, or to the next cell.
#include "platform/app/EventGuard.h"
#include "grid/editors/FlatCombo.h"
#include <QLineEdit>
#include <QPointer>

namespace grid {

class TZedEzeravIvur;

class TControlEdit : public platform::TGuardedEvents<QLineEdit> {
    Q_OBJECT
public:
    explicit TControlEdit(TZedEzeravIvur* grid);

protected:
    bool GuardedEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<TZedEzeravIvur> m_grid;
};

class TControlCombo : public editors::TZEIComboBox {
    Q_OBJECT
public:
    explicit TControlCombo(TZedEzeravIvur* grid);
    // Opens the list; while a mouse button is held (the press that opened the control), once it
    // is released, so that the release does not close the list again at once.
    void DropDown();

protected:
    bool GuardedEvent(QEvent* event) override;
    bool GuardedEventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<TZedEzeravIvur> m_grid;
    bool m_dropOnRelease = false;
};

} // namespace grid
