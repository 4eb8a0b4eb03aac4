// The button of the edit-with-button editors.
#include "grid/editors/EditButton.h"

#include "platform/graphics/VisualStyles.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace grid::editors {

TZedSpeedButton::TZedSpeedButton(QWidget* parent) : TGuardedEvents(parent)
{
    setObjectName(QStringLiteral("SpeedButton"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
}

void TZedSpeedButton::SetIsWinXP(bool value)
{
    m_winXP = value;
    update();
}

void TZedSpeedButton::SetFlat(bool value)
{
    m_flat = value;
    update();
}

void TZedSpeedButton::SetGlyph(const QPixmap& value)
{
    m_glyph = value;
    update();
}

void TZedSpeedButton::SetNumGlyphs(int value)
{
    // Keeps the divisor of the glyph width between 1 and 4: 0 becomes 1, 7 becomes 4.
    m_numGlyphs = std::clamp(value, 1, 4);
    update();
}

void TZedSpeedButton::SetCaption(const QString& value)
{
    m_caption = value;
    update();
}

QPoint TZedSpeedButton::GlyphPos() const
{
    // One image of a strip of NumGlyphs, centred; one pixel further while down.
    const int gw = m_glyph.width() / m_numGlyphs, gh = m_glyph.height();
    // With a strip 64 wide and 4 glyphs, gw is 16; in a button 20 wide x is 2. A glyph as wide as
    // the button or wider starts at 0.
    const int x = gw < width() ? (width() - gw) / 2 : 0;
    const int y = gh < height() ? (height() - gh) / 2 : 0;
    return m_down ? QPoint(x + 1, y + 1) : QPoint(x, y);
}

void TZedSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    QRect r = rect();
    const QPalette& pal = palette();
    if (m_winXP) {
        // The theme is opened on the parent. Without a theme, or when themed drawing fails, a
        // classic button is drawn, and the handle is closed after each paint.
        visualstyles::HTheme theme = visualstyles::OpenThemeData(parentWidget() ? parentWidget() : this,
                                                                 QStringLiteral("button"));
        const int state = m_down ? visualstyles::PBS_PRESSED : m_mouseOver ? visualstyles::PBS_HOT
                                                                           : visualstyles::PBS_NORMAL;
        if (!theme || !visualstyles::DrawThemeBackground(theme, p, visualstyles::BP_PUSHBUTTON, state, r))
            qDrawWinButton(&p, r, pal, m_down, &pal.brush(QPalette::Button));
        visualstyles::CloseThemeData(theme);
    } else if (m_flat) {
        // A one-pixel edge around the filled middle: raised, or sunken while down.
        qDrawShadePanel(&p, r, pal, m_down, 1, &pal.brush(QPalette::Button));
        r.adjust(1, 1, -1, -1);
    } else {
        qDrawWinButton(&p, r, pal, m_down, &pal.brush(QPalette::Button));
    }
    if (!m_glyph.isNull()) {
        const int gw = m_glyph.width() / m_numGlyphs;
        // The first image of the strip is the enabled one, the second the disabled one.
        const int index = !isEnabled() && m_numGlyphs > 1 ? 1 : 0;
        // The source rectangle cuts the chosen image, index times its width, out of the strip.
        p.drawPixmap(GlyphPos(), m_glyph, QRect(index * gw, 0, gw, m_glyph.height()));
    }
    if (!m_caption.isEmpty()) {
        p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        const QPoint at = CaptionPos();
        // The caption fills from its origin to the bottom-right corner, so while down it moves one
        // pixel right and down.
        p.drawText(QRect(at, QSize(width() - at.x(), height() - at.y())), Qt::AlignLeft | Qt::AlignTop, m_caption);
    }
}

void TZedSpeedButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_down = true;
        update();
    }
    // Every press is accepted, left or not, so none reaches the parent.
    event->accept();
}

void TZedSpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with another button, or without a left press on this button first, does nothing.
    // m_down is cleared before OnMouseUp, so the handler sees the button up.
    if (event->button() != Qt::LeftButton || !m_down)
        return;
    m_down = false;
    update();
    if (OnMouseUp)
        OnMouseUp(this);
}

void TZedSpeedButton::enterEvent(QEnterEvent*)
{
    m_mouseOver = true;
    update();
}

void TZedSpeedButton::leaveEvent(QEvent*)
{
    m_mouseOver = false;
    update();
}

// ------------------------------------------------------------------ TDidEzevButton

TDidEzevButton::TDidEzevButton(QWidget* parent) : TGuardedEvents(parent), m_button(new TZedSpeedButton(this))
{
    setObjectName(QStringLiteral("EditButton"));
    setFocusPolicy(Qt::NoFocus);
    m_button->OnMouseUp = [this](QObject*) { buttonMouseUp(); };
    // The default 20 by 25 goes through SetBounds so the speed button fills it from the start.
    SetBounds(0, 0, 20, 25);
}

void TDidEzevButton::SetFlat(bool value)
{
    m_flat = value;
    m_button->SetFlat(value);
}

void TDidEzevButton::SetBounds(int x, int y, int w, int h)
{
    // A width under 15 is raised to 15, so 10 becomes 15.
    setGeometry(x, y, std::max(w, 15), h);
    m_button->setGeometry(0, 0, width(), height());
}

void TDidEzevButton::resizeEvent(QResizeEvent*)
{
    // Shrinking below 15 is undone; the resize this causes brings another event, which lays out
    // the button, so this one returns.
    if (width() < 15) {
        resize(15, height());
        return;
    }
    m_button->setGeometry(0, 0, width(), height());
}

void TDidEzevButton::buttonMouseUp()
{
    if (OnClick)
        OnClick(this);
    // OnClick runs first. The focus then moves only to a FocusControl that still exists, takes Tab
    // focus, is enabled and visible, and does not already have it.
    QWidget* target = FocusControl;
    if (target && target->focusPolicy() & Qt::TabFocus && target->isEnabled() && target->isVisible()
        && !target->hasFocus())
        target->setFocus(Qt::MouseFocusReason);
}

} // namespace grid::editors
