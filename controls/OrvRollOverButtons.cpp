/*
 * Keeps the button's icon and font in step with two flags. Hovering sets FHot and a left press
 * sets FPressed. Each of these events ends in Appearance, where pressed beats hot and hot beats
 * normal.
 */
#include "controls/OrvRollOverButtons.h"

#include <QMouseEvent>

TOrvRollOverSpeedBtn::TOrvRollOverSpeedBtn(QWidget* parent) : TGuardedEvents(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // All three fonts start as the font at construction, so a state whose font was never set looks
    // normal.
    FFontNormal = FFontDown = FFontHighLighted = font();
}

void TOrvRollOverSpeedBtn::SetGlyphNormal(const QPixmap& pm)
{
    FGlyphNormal = pm;
    FCurrentGlyph = pm;
    setIcon(QIcon(pm));
}

void TOrvRollOverSpeedBtn::SetFontNormal(const QFont& f)
{
    FFontNormal = f;
    setFont(f);
}

void TOrvRollOverSpeedBtn::Appearance()
{
    if (FPressed) {
        FCurrentGlyph = FGlyphDown;
        setFont(FFontDown);
    } else if (FHot) {
        FCurrentGlyph = FGlyphHighLighted;
        setFont(FFontHighLighted);
    } else {
        FCurrentGlyph = FGlyphNormal;
        setFont(FFontNormal);
    }
    // A null glyph for the current state clears the icon rather than keeping the previous state's.
    setIcon(FCurrentGlyph.isNull() ? QIcon() : QIcon(FCurrentGlyph));
}

void TOrvRollOverSpeedBtn::enterEvent(QEnterEvent* e)
{
    QToolButton::enterEvent(e);
    FHot = true;
    Appearance();
    if (OnMouseEnter)
        OnMouseEnter();
}

void TOrvRollOverSpeedBtn::leaveEvent(QEvent* e)
{
    QToolButton::leaveEvent(e);
    FHot = false;
    Appearance();
    if (OnMouseLeave)
        OnMouseLeave();
}

void TOrvRollOverSpeedBtn::mousePressEvent(QMouseEvent* e)
{
    // Other mouse buttons leave the flag alone but still refresh the look before the base class
    // handles the press.
    if (e->button() == Qt::LeftButton)
        FPressed = true;
    Appearance();
    QToolButton::mousePressEvent(e);
}

void TOrvRollOverSpeedBtn::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        FPressed = false;
    Appearance();
    QToolButton::mouseReleaseEvent(e);
}
