/*
 * Paints the grid's helper widgets. An arrow window is shaped by a polygon mask and filled with
 * its color. A popup button draws a button face, an optional one-pixel raised frame and an
 * optional gradient, then its caption as plain elided text or, when the caption holds a closing
 * tag, through mini-HTML. Each setter stores its value and calls update, so the change shows at
 * the next paint.
 */
#include "grid/GridHelpers.h"

#include "grid/GridUtils.h"
#include "grid/minihtml/MiniHTML.h"

#include <QPainter>
#include <QRegion>

namespace grid {

// Each outline fits the 11x11 window; for example, direction 0 has its tip at (5,0) and its stem
// running down to y 9.
QPolygon TArrowWindow::ArrowPolygon(int direction)
{
    switch (direction) {
    case 0:
        return QPolygon({{5, 0}, {10, 5}, {7, 5}, {7, 9}, {3, 9}, {3, 5}, {0, 5}});
    case 1:
        return QPolygon({{3, 0}, {7, 0}, {7, 4}, {9, 4}, {5, 8}, {1, 4}, {3, 4}});
    case 2:
        return QPolygon({{0, 3}, {0, 7}, {4, 7}, {4, 10}, {8, 5}, {4, 0}, {4, 3}});
    default:
        return QPolygon({{0, 5}, {4, 10}, {4, 7}, {8, 7}, {8, 3}, {4, 3}, {4, 0}});
    }
}

TArrowWindow::TArrowWindow(QWidget* parent, int direction) : TGuardedEvents(parent), m_direction(direction)
{
    setFocusPolicy(Qt::NoFocus);
    // Mouse events pass through the arrow to the widget below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(11, 11);
    // The mask shows only the pixels inside the arrow polygon.
    setMask(QRegion(ArrowPolygon(direction), Qt::WindingFill));
    hide();
}

void TArrowWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole rectangle is filled; the mask clips the fill to the arrow.
    p.fillRect(rect(), gfx::ToQColor(m_color, &palette()));
}

TPopupButton::TPopupButton(QWidget* parent) : TGuardedEvents(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setEnabled(false);
    setAutoFillBackground(false);
    hide();
}

void TPopupButton::SetCaption(const QString& value)
{
    m_caption = value;
    update();
}

void TPopupButton::SetFlat(bool value)
{
    m_flat = value;
    update();
}

void TPopupButton::SetGradFrom(TColor value)
{
    m_gradFrom = value;
    update();
}

void TPopupButton::SetGradTo(TColor value)
{
    m_gradTo = value;
    update();
}

void TPopupButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, gfx::ToQColor(gfx::clBtnFace, &palette()));
    if (!m_flat) {
        // A raised frame of one pixel: white top-left, gray bottom-right.
        p.setPen(QColor(255, 255, 255));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        // The frame uses one pixel on each side, so an 80x20 button leaves a 78x18 area for the
        // gradient and the caption.
        r.adjust(1, 1, -1, -1);
    }
    if (m_gradFrom != gfx::clNone)
        DrawGradientFill(p, m_gradFrom, m_gradTo, 64, r, false);
    // A caption such as "OK" is drawn as plain text, while "<b>OK</b>" contains "</" and goes to
    // mini-HTML.
    if (!m_caption.contains(QLatin1String("</"))) {
        p.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
        const QString shown = fontMetrics().elidedText(m_caption, Qt::ElideRight, r.width());
        p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, shown);
        return;
    }
    minihtml::TMiniHTMLInput in;
    in.Text = m_caption;
    in.Rect = r;
    in.Images = m_images;
    in.X = 2;
    in.Y = 2;
    // -1 means no link is focused or hovered.
    in.FocusLink = -1;
    in.HoverLink = -1;
    in.ShadowOffset = 2;
    in.ScaleFactor = 1.0;
    in.URLColor = gfx::clBlue;
    in.HoverColor = gfx::clNone;
    in.HoverFontColor = gfx::clNone;
    in.ShadowColor = gfx::clGray;
    in.Window = this;
    in.Font = font();
    in.FontColor = gfx::clBtnText;
    in.BrushColor = gfx::clNone;
    minihtml::TMiniHTMLResult out;
    minihtml::DrawMiniHTML(&p, in, out);
}

} // namespace grid
