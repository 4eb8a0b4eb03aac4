/*
 * Draws and drives a spin arrow button that repeats its click while it is held. A left press
 * starts a timer at 400 ms, each expiry drops the interval to 100 ms and emits clicked while the
 * button is still down, and release stops it. Painting takes one of three paths: the style's spin
 * part when visual styles are on and a theme is active, a classic arrow for horizontal directions
 * or a missing glyph, and otherwise a bevel plus one slice of the glyph strip. Each path ends with
 * the optional focus rectangle.
 */
#include "platform/graphics/SpinRepeatButton.h"
#include "platform/app/EventGuard.h"

#include "platform/graphics/VisualStyles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

DAvoRorurAroruDadaze::DAvoRorurAroruDadaze(QWidget* parent) : TGuardedEvents(parent)
{
    // The button never takes the keyboard focus; FocusShown only draws a mark and is set from
    // outside.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void DAvoRorurAroruDadaze::SetButtonDirection(TButtonDirection d)
{
    FButtonDirection = d;
    update();
}

void DAvoRorurAroruDadaze::SetFocusShown(bool on)
{
    if (FFocusShown == on)
        return;
    FFocusShown = on;
    update();
}

void DAvoRorurAroruDadaze::SetFlat(bool on)
{
    FFlat = on;
    update();
}

void DAvoRorurAroruDadaze::SetTransparent(bool on)
{
    FTransparent = on;
    // Without a system background the parent shows through wherever the button paints nothing.
    setAttribute(Qt::WA_NoSystemBackground, on);
    update();
}

void DAvoRorurAroruDadaze::SetGlyph(const QPixmap& glyph)
{
    FGlyph = glyph;
    update();
}

void DAvoRorurAroruDadaze::SetNumGlyphs(int count)
{
    // Clamped to 1..4 so the divisor in paintEvent is never zero; 0 becomes 1 and 7 becomes 4.
    FNumGlyphs = std::clamp(count, 1, 4);
    update();
}

QSize DAvoRorurAroruDadaze::sizeHint() const { return QSize(15, 12); }

void DAvoRorurAroruDadaze::mousePressEvent(QMouseEvent* e)
{
    // The base handling runs first, so isDown() is already true when the timer is armed.
    QAbstractButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton && FAllowTimer) {
        // Created on the first left press, owned by the button and connected only once.
        if (!FRepeatTimer) {
            FRepeatTimer = new QTimer(this);
            connect(FRepeatTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { TimerExpired(); }));
        }
        // Reset to the 400 ms first delay on every press, because TimerExpired shortened it.
        FRepeatTimer->setInterval(400);
        FRepeatTimer->start();
    }
    RepaintParent();
}

void DAvoRorurAroruDadaze::mouseReleaseEvent(QMouseEvent* e)
{
    QAbstractButton::mouseReleaseEvent(e);
    // No timer exists yet when no left press with AllowTimer came before.
    if (FRepeatTimer)
        FRepeatTimer->stop();
    RepaintParent();
}

void DAvoRorurAroruDadaze::TimerExpired()
{
    // From the first expiry on, repeats come every 100 ms: at 400, 500, 600 ms after the press.
    FRepeatTimer->setInterval(100);
    // While the pointer is off the button nothing is emitted, but the timer runs on until release,
    // so clicks resume if the pointer comes back.
    if (isDown()) {
        try {
            emit clicked(false);
        } catch (...) {
            FRepeatTimer->stop();
            throw;
        }
    }
}

void DAvoRorurAroruDadaze::RepaintParent()
{
    if (parentWidget())
        parentWidget()->update();
    update();
}

void DAvoRorurAroruDadaze::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
    FMouseOver = true;
    update();
}

void DAvoRorurAroruDadaze::leaveEvent(QEvent* e)
{
    QAbstractButton::leaveEvent(e);
    FMouseOver = false;
    update();
}

void DAvoRorurAroruDadaze::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    int part = visualstyles::SPNP_UP;
    switch (FButtonDirection) {
    case bdUp: part = visualstyles::SPNP_UP; break;
    case bdDown: part = visualstyles::SPNP_DOWN; break;
    case bdRight: part = visualstyles::SPNP_UPHORZ; break;
    case bdLeft: part = visualstyles::SPNP_DOWNHORZ; break;
    }
    if (FVisualStyles && visualstyles::IsThemeActive()) {
        // The theme is opened on the parent when there is one and closed again right after
        // drawing.
        visualstyles::HTheme theme = visualstyles::OpenThemeData(parentWidget() ? parentWidget() : this, "spin");
        // Pressed wins over hot; disabled overrides both.
        int state = isDown() ? visualstyles::UPS_PRESSED : FMouseOver ? visualstyles::UPS_HOT : visualstyles::UPS_NORMAL;
        if (!isEnabled())
            state = visualstyles::UPS_DISABLED;
        visualstyles::DrawThemeBackground(theme, p, part, state, r);
        visualstyles::CloseThemeData(theme);
        paintFocus(p);
        return;
    }
    // Horizontal arrows and buttons without a glyph get the classic arrow; only vertical buttons
    // with a glyph reach the code below.
    if (FButtonDirection == bdLeft || FButtonDirection == bdRight || FGlyph.isNull()) {
        visualstyles::DrawClassicArrow(this, p, part, isDown(), FFlat, r);
        paintFocus(p);
        return;
    }
    // Classic speed button with its glyph.
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = r;
    opt.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    // A flat button shows its bevel only while it is pressed or hovered.
    if (!FFlat || isDown() || FMouseOver)
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p, this);
    // The image of the state from a strip of NumGlyphs.
    const int w = FGlyph.width() / FNumGlyphs;
    int index = 0;
    // Image 1 needs at least 2 images and image 2 at least 3; otherwise image 0 is drawn. Image 3
    // is never chosen here.
    if (!isEnabled() && FNumGlyphs > 1)
        index = 1;
    else if (isDown() && FNumGlyphs > 2)
        index = 2;
    // Centred in the button and shifted by 1,1 while it is pressed.
    const QPoint at = r.center() - QPoint(w / 2, FGlyph.height() / 2) + (isDown() ? QPoint(1, 1) : QPoint());
    p.drawPixmap(at, FGlyph, QRect(index * w, 0, w, FGlyph.height()));
    paintFocus(p);
}

void DAvoRorurAroruDadaze::paintFocus(QPainter& p)
{
    if (!FFocusShown)
        return;
    QStyleOptionFocusRect fr;
    fr.initFrom(this);
    // Inset by 2 pixels on each side of the button.
    fr.rect = rect().adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
}
