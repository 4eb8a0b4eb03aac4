/*
 * Implements a tool-style button that paints itself either flat, from its colour fields with
 * hover, pressed and checked variants, or as a style bevel, placing glyph and caption by
 * CalcLayout. Mouse press, move and release drive m_state while m_dragging is set. A release
 * inside calls click, which triggers the attached action and then OnClick. Buttons with the same
 * nonzero group index under one parent form a group: a member going down calls announce, and every
 * other member's buttonPressed raises itself if down and copies AllowAllUp. A press on the
 * rightmost 12 pixels of a drop-down button only runs OnDropDown and pops up DropDownMenu.
 */
#include "grid/editors/GridButton.h"

#include "platform/graphics/VisualStyles.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStyleOptionButton>

namespace grid::editors {

TZodUvuzButton::TZodUvuzButton(QWidget* parent) : TGuardedEvents(parent)
{
    resize(23, 22);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void TZodUvuzButton::SetMargin(int value)
{
    // -1 is the automatic margin that CalcLayout computes; anything below it is ignored.
    if (value < -1)
        return;
    m_margin = value;
    update();
}

void TZodUvuzButton::SetCaption(const QString& value)
{
    m_caption = value;
    // The caption's accelerator clicks the button.
    delete m_mnemonic;
    // Cleared so that a caption without an accelerator, or a button without a parent, leaves no
    // shortcut; a new one is made only on the parent.
    m_mnemonic = nullptr;
    const QKeySequence mnemonic = QKeySequence::mnemonic(value);
    if (!mnemonic.isEmpty() && parentWidget()) {
        m_mnemonic = new QShortcut(mnemonic, parentWidget());
        connect(m_mnemonic, &QShortcut::activated, this, [this] {
            // A hidden or disabled button ignores its accelerator.
            if (isEnabled() && isVisible())
                click();
        });
    }
    update();
}

void TZodUvuzButton::SetAllowAllUp(bool value)
{
    m_allowAllUp = value;
    // announce passes the new value to the group, since each member copies AllowAllUp in
    // buttonPressed.
    announce();
}

void TZodUvuzButton::SetGroupIndex(int value)
{
    m_groupIndex = value;
    // Joining a group announces it; if this button is down, any other down member of that group
    // goes up.
    announce();
}

void TZodUvuzButton::SetDown(bool value)
{
    // An ungrouped plain button can never stay down.
    if (m_groupIndex == 0 && m_style == tasButton)
        value = false;
    // A check-style button stores the value directly, with no group rules.
    if (m_style == tasCheck) {
        m_down = value;
        update();
        return;
    }
    // Nothing happens when unchanged, or when down in a group that forbids all buttons up; such a
    // button is raised only when another member goes down.
    if (value == m_down || (m_down && !m_allowAllUp))
        return;
    m_down = value;
    if (value) {
        // Going down takes the exclusive look and tells the group, so any other down member goes
        // up.
        m_state = bsExclusive;
        update();
        announce();
    } else {
        m_state = bsUp;
        update();
    }
}

void TZodUvuzButton::announce()
{
    // Ungrouped or parentless buttons have no group; the group is only the parent's direct
    // children, not deeper descendants.
    if (m_groupIndex == 0 || !parentWidget())
        return;
    // The group: the parent's direct children.
    for (QObject* o : parentWidget()->children())
        if (auto* b = qobject_cast<TZodUvuzButton*>(o); b && b != this)
            b->buttonPressed(m_groupIndex, this);
}

void TZodUvuzButton::buttonPressed(int group, TZodUvuzButton* sender)
{
    // Messages for other groups are ignored.
    if (group != m_groupIndex)
        return;
    // Only a sender that is down raises this button; a checkable action is unchecked to match.
    if (sender->m_down && m_down) {
        m_down = false;
        m_state = bsUp;
        if (m_action && m_action->isCheckable())
            m_action->setChecked(false);
        update();
    }
    // Copied on every message of the same group, so AllowAllUp set on one member spreads to the
    // others.
    m_allowAllUp = sender->m_allowAllUp;
}

void TZodUvuzButton::SetGlyph(const QImage& value)
{
    m_glyph = value;
    // Built only while GlyphDisabled is empty, so the first glyph's gray copy stays for later
    // glyphs until GlyphDisabled is cleared.
    if (GlyphDisabled.isNull() && !value.isNull()) {
        QImage gray = value.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < gray.height(); ++y)
            for (int x = 0; x < gray.width(); ++x) {
                const QRgb px = gray.pixel(x, y);
                const int avg = (qRed(px) + qGreen(px) + qBlue(px)) / 3;
                // Halving and adding 96 maps levels 0 to 255 into 96 to 223, a lighter, flatter
                // gray: a pixel of (200, 100, 0) averages 100 and becomes 146. Alpha is kept.
                const int level = avg / 2 + 96;
                gray.setPixel(x, y, qRgba(level, level, level, qAlpha(px)));
            }
        GlyphDisabled = gray;
    }
    // A new glyph gets a new shade while shading is on.
    if (m_shaded)
        buildShade();
    update();
}

void TZodUvuzButton::SetShaded(bool value)
{
    m_shaded = value;
    if (value)
        buildShade();
}

void TZodUvuzButton::buildShade()
{
    // No glyph, no shade.
    if (m_glyph.isNull()) {
        m_shade = QImage();
        return;
    }
    // A gray silhouette of the glyph's pixels that are not its transparent colour (the bottom-left
    // pixel's).
    const QImage g = m_glyph.convertToFormat(QImage::Format_ARGB32);
    // The same transparency rule paintEvent uses; pixels with zero alpha also stay clear, and
    // every other pixel becomes mid gray.
    const QRgb transparent = g.pixel(0, g.height() - 1);
    QImage s(g.size(), QImage::Format_ARGB32);
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const QRgb px = g.pixel(x, y);
            s.setPixel(x, y, (px == transparent || qAlpha(px) == 0) ? qRgba(0, 0, 0, 0) : qRgb(0x80, 0x80, 0x80));
        }
    m_shade = s;
}

int TZodUvuzButton::CurrentScheme()
{
    // Maps the current theme's colour name to a preset index, with 0 for any other name.
    const QString name = visualstyles::GetCurrentThemeName().colorName;
    if (name == QLatin1String("NormalColor"))
        return 1;
    if (name == QLatin1String("HomeStead"))
        return 2;
    if (name == QLatin1String("Metallic"))
        return 3;
    return 0;
}

void TZodUvuzButton::SetAutoThemeAdapt(bool value)
{
    m_autoThemeAdapt = value;
    // The matching preset is applied at once when switched on.
    if (value)
        ApplyScheme(CurrentScheme());
}

void TZodUvuzButton::ApplyScheme(int scheme)
{
    struct Preset {
        gfx::TColor color, colorTo, hot, hotTo, down, downTo, checked, checkedTo, border;
    };
    static const Preset presets[4] = {
        {gfx::clBtnFace, gfx::clNone, 0xEED2C1, gfx::clNone, 0xE2B598, gfx::clNone, 0xE8E6E1, gfx::clNone, 0xC56A31},
        {0xFDEADA, 0xE4AE88, 0xCCF4FF, 0x91D0FF, 0x4E91FE, 0x8ED3FF, 0x8ED3FF, 0x55ADFF, 0x000000},
        {0xCFF0EA, 0x8CC0B1, 0xCCF4FF, 0x91D0FF, 0x4E91FE, 0x8ED3FF, 0x8ED3FF, 0x55ADFF, 0x000000},
        {0xECE2E1, 0xB39698, 0xCCF4FF, 0x91D0FF, 0x4E91FE, 0x8ED3FF, 0x8ED3FF, 0x55ADFF, 0x000000},
    };
    // Out-of-range schemes are clamped: -1 uses preset 0 and 7 uses preset 3.
    const Preset& p = presets[std::clamp(scheme, 0, 3)];
    Color = p.color;
    ColorTo = p.colorTo;
    ColorHot = p.hot;
    ColorHotTo = p.hotTo;
    ColorDown = p.down;
    ColorDownTo = p.downTo;
    ColorChecked = p.checked;
    ColorCheckedTo = p.checkedTo;
    // Every preset clears the normal border and shares one colour for the hot and down borders;
    // the button is also made flat and square.
    BorderColor = gfx::clNone;
    BorderDownColor = BorderHotColor = p.border;
    m_rounded = false;
    m_flat = true;
    update();
}

void TZodUvuzButton::SetAction(QAction* action)
{
    m_action = action;
    // A null action only clears the link; the button keeps its caption and state.
    if (!action)
        return;
    // Reads m_action rather than the captured action, so connections to an earlier action do
    // nothing once m_action is null.
    auto sync = [this] {
        if (!m_action)
            return;
        if (m_action->text() != m_caption)
            SetCaption(m_action->text());
        // The down state follows the action only for checkable actions in a group that allows all
        // buttons up; SetDown would not raise the button otherwise.
        if (m_groupIndex != 0 && m_allowAllUp && m_action->isCheckable() && m_action->isChecked() != m_down)
            SetDown(m_action->isChecked());
        setEnabled(m_action->isEnabled());
    };
    connect(action, &QAction::changed, this, sync);
    // Run once so the button matches the action at once.
    sync();
}

void TZodUvuzButton::click()
{
    // The action is triggered before OnClick runs.
    if (m_action)
        m_action->trigger();
    if (OnClick)
        OnClick(this);
}

void TZodUvuzButton::CalcLayout(const QRect& client, QPoint& glyphPos, QRect& textBounds) const
{
    TButtonLayout layout = m_layout;
    // Right-to-left layout swaps glyph-left and glyph-right; top and bottom stay.
    if (layoutDirection() == Qt::RightToLeft) {
        if (layout == blGlyphLeft)
            layout = blGlyphRight;
        else if (layout == blGlyphRight)
            layout = blGlyphLeft;
    }
    const QSize glyph = m_glyph.isNull() ? QSize(0, 0) : m_glyph.size();
    QSize text(0, 0);
    if (m_showCaption && !m_caption.isEmpty()) {
        // Measured with the same mnemonic flag used for drawing, within the client width.
        const QRect b = fontMetrics().boundingRect(QRect(0, 0, client.width(), 0), Qt::TextShowMnemonic, m_caption);
        text = b.size();
    }
    const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
    QPoint gp, tp;
    if (horizontal) {
        // The axis across the layout is centred, rounding up: a 16-pixel glyph in a height of 21
        // starts at (21 - 16 + 1) / 2 = 3.
        gp.setY((client.height() - glyph.height() + 1) / 2);
        tp.setY((client.height() - text.height() + 1) / 2);
    } else {
        gp.setX((client.width() - glyph.width() + 1) / 2);
        tp.setX((client.width() - text.width() + 1) / 2);
    }
    int spacing = m_spacing, margin = m_margin;
    // Without both a glyph and a caption there is nothing to space apart.
    if (glyph.isEmpty() || text.isEmpty())
        spacing = 0;
    const int extent = horizontal ? client.width() : client.height();
    const int g = horizontal ? glyph.width() : glyph.height();
    const int t = horizontal ? text.width() : text.height();
    // -1 spreads the free space. With an extent of 60, a 16-pixel glyph and 20-pixel text, both -1
    // give 8 each, so the glyph starts at 8 and the text at 32. A fixed spacing of 4 with an
    // automatic margin gives (60 - 16 - 4 - 20 + 1) / 2 = 10.
    if (margin == -1 && spacing == -1) {
        margin = spacing = (extent - g - t) / 3;
    } else if (margin == -1) {
        margin = (extent - g - spacing - t + 1) / 2;
    } else if (spacing == -1) {
        spacing = (extent - margin - g - t) / 2;
    }
    switch (layout) {
    case blGlyphLeft: gp.setX(margin); tp.setX(margin + g + spacing); break;
    // Glyph-right and glyph-bottom measure from the far end, with the text placed before the
    // glyph.
    case blGlyphRight: gp.setX(extent - margin - g); tp.setX(extent - margin - g - spacing - t); break;
    case blGlyphTop: gp.setY(margin); tp.setY(margin + g + spacing); break;
    case blGlyphBottom: gp.setY(extent - margin - g); tp.setY(extent - margin - g - spacing - t); break;
    }
    glyphPos = gp + client.topLeft();
    textBounds = QRect(tp + client.topLeft(), text);
}

void TZodUvuzButton::fillRect(QPainter& p, const QRect& r, gfx::TColor from, gfx::TColor to, gfx::TColor outline)
{
    const QPalette& pal = palette();
    if (to == gfx::clNone) {
        p.fillRect(r, gfx::ToQColor(from, &pal));
    } else {
        // A vertical gradient in 16 steps.
        const QColor a = gfx::ToQColor(from, &pal), b = gfx::ToQColor(to, &pal);
        // Band edges come from integer division of the height, so the 16 bands tile r exactly; the
        // colour step uses i / 15, so the first band is exactly from and the last exactly to.
        for (int i = 0; i < 16; ++i) {
            const int y0 = r.top() + r.height() * i / 16, y1 = r.top() + r.height() * (i + 1) / 16;
            const QColor c(a.red() + (b.red() - a.red()) * i / 15, a.green() + (b.green() - a.green()) * i / 15,
                           a.blue() + (b.blue() - a.blue()) * i / 15);
            p.fillRect(QRect(r.left(), y0, r.width(), y1 - y0), c);
        }
    }
    if (outline != gfx::clNone) {
        p.setPen(gfx::ToQColor(outline, &pal));
        p.setBrush(Qt::NoBrush);
        // Shrunk at right and bottom so the one-pixel outline falls inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void TZodUvuzButton::paintEvent(QPaintEvent*)
{
    // Disabled overrides any state and ends a drag; once re-enabled, a down grouped button returns
    // to the exclusive look and any other to up.
    if (!isEnabled()) {
        m_state = bsDisabled;
        m_dragging = false;
    } else if (m_state == bsDisabled) {
        m_state = m_down && m_groupIndex != 0 ? bsExclusive : bsUp;
    }
    // A down check button always paints as pressed.
    if (m_style == tasCheck && m_down)
        m_state = bsDown;
    QPainter p(this);
    p.setFont(font());
    QRect r = rect();
    const bool pressed = m_state == bsDown || m_state == bsExclusive;
    if (m_flat) {
        // Shrunk by one when there is no down border or the corners are rounded.
        if (BorderDownColor == gfx::clNone || m_rounded)
            r.adjust(1, 1, -1, -1);
        // Not hovered: a down check button shows the checked colours. Otherwise the normal colours
        // are drawn, outlined only with a gradient and square corners, then BorderColor over them
        // when set.
        if (!m_hot || !isEnabled()) {
            if (m_style == tasCheck && m_down)
                fillRect(p, r, ColorChecked, ColorCheckedTo, BorderDownColor);
            else
                fillRect(p, r, Color, ColorTo,
                         ColorTo == gfx::clNone || m_rounded ? gfx::clNone : (m_down ? BorderDownColor : BorderColor));
            if (BorderColor != gfx::clNone) {
                p.setPen(gfx::ToQColor(BorderColor, &palette()));
                p.setBrush(Qt::NoBrush);
                if (m_rounded)
                    p.drawRoundedRect(r.adjusted(-1, -1, 0, 0), 4, 4);
                else
                    p.drawRect(r.adjusted(0, 0, -1, -1));
            }
        } else {
            gfx::TColor from = ColorHot, to = ColorHotTo, border = BorderHotColor;
            // While pressed the down colours are used, except for a down check button not being
            // dragged, which shows the checked colours.
            if (m_state == bsDown && !(m_style == tasCheck && m_down && !m_dragging)) {
                from = ColorDown;
                to = ColorDownTo;
                border = BorderDownColor;
            } else if (m_style == tasCheck && m_down) {
                from = ColorChecked;
                to = ColorCheckedTo;
                border = BorderDownColor;
            }
            fillRect(p, r, from, to, m_rounded ? gfx::clNone : border);
            if (m_rounded) {
                p.setPen(gfx::ToQColor(m_state == bsDown ? BorderDownColor : BorderHotColor, &palette()));
                p.drawRoundedRect(r.adjusted(-1, -1, 0, 0), 4, 4);
            }
            // A divider 12 pixels from the right marks the drop-down zone that mousePressEvent
            // tests.
            if (m_dropDown) {
                p.setPen(gfx::ToQColor(border == gfx::clNone ? gfx::clBtnShadow : border, &palette()));
                p.drawLine(r.right() - 12, r.top(), r.right() - 12, r.bottom());
            }
        }
        // Content sits one pixel inside the flat frame.
        r.adjust(1, 1, -1, -1);
    } else {
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = rect();
        opt.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
    }
    QPoint offset;
    if (pressed) {
        // The exclusive look fills the checked colours over the frame area, except on a hovered
        // flat button, where the hot fill stays.
        if (m_state == bsExclusive && (!m_flat || !m_hot))
            fillRect(p, r.adjusted(-1, -1, 1, 1), ColorChecked, ColorCheckedTo, gfx::clNone);
        // Pressed bevel content shifts down-right one pixel; a hovered shaded flat button lifts it
        // up-left instead.
        if (!m_flat)
            offset = QPoint(1, 1);
    } else if (m_flat && m_hot && isEnabled() && m_shaded) {
        offset = QPoint(-1, -1);
    }
    // The triangle is centred six pixels from the right, and the 12-pixel zone is then removed
    // from the layout area.
    if (m_dropDown) {
        const int cx = r.right() - 6, cy = r.center().y();
        QPainterPath tri;
        tri.moveTo(cx - 2, cy - 1);
        tri.lineTo(cx + 3, cy - 1);
        tri.lineTo(cx + 0.5, cy + 2);
        tri.closeSubpath();
        p.fillPath(tri, palette().color(QPalette::WindowText));
        r.setRight(r.right() - 12);
    }
    QPoint gp;
    QRect tb;
    CalcLayout(r, gp, tb);
    gp += offset;
    tb.translate(offset);
    // Disabled, pressed and hot images are used when set, else the plain glyph.
    QImage glyph = m_glyph;
    if (!isEnabled())
        glyph = GlyphDisabled.isNull() ? m_glyph : GlyphDisabled;
    else if (pressed)
        glyph = GlyphDown.isNull() ? m_glyph : GlyphDown;
    else if (m_hot)
        glyph = GlyphHot.isNull() ? m_glyph : GlyphHot;
    if (!glyph.isNull()) {
        // Without a shown caption the glyph is drawn at the widget's top-left corner, not where
        // CalcLayout placed it.
        if (m_caption.isEmpty() || !m_showCaption)
            gp = QPoint(0, 0);
        // The shade sits two pixels down-right of the lifted glyph, so with the -1 offset it lands
        // one pixel down-right of the glyph's resting place.
        if (m_hot && m_shaded && isEnabled() && !pressed && !m_shade.isNull())
            p.drawImage(gp + QPoint(2, 2), m_shade);
        // Drawn transparently: the bottom-left pixel's colour is the transparent one.
        QImage img = glyph.convertToFormat(QImage::Format_ARGB32);
        // Every pixel of that exact colour is cleared, wherever it occurs in the image.
        const QRgb transparent = img.pixel(0, img.height() - 1);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == transparent)
                    img.setPixel(x, y, qRgba(0, 0, 0, 0));
        p.drawImage(gp, img);
    }
    if (m_showCaption && !m_caption.isEmpty()) {
        // Cancels the -1 offset, so a hovered shaded caption stays in place while the glyph lifts.
        if (m_flat && m_hot && isEnabled() && m_shaded && !pressed)
            tb.translate(1, 1);
        const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
        // Disabled text is embossed: a light copy one pixel down-right, then the dark text over
        // it.
        if (!isEnabled()) {
            p.setPen(palette().color(QPalette::Light));
            p.drawText(tb.translated(1, 1), flags, m_caption);
            p.setPen(palette().color(QPalette::Dark));
        } else {
            p.setPen(palette().color(QPalette::WindowText));
        }
        p.drawText(tb, flags, m_caption);
    }
}

void TZodUvuzButton::mousePressEvent(QMouseEvent* event)
{
    // Only the left button of an enabled button starts anything.
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // The rightmost 12 pixels of a drop-down button run OnDropDown, then pop the menu up at the
    // button's bottom-left corner, with no press or drag.
    if (m_dropDown && event->position().x() >= width() - 12) {
        m_state = bsUp;
        m_hot = false;
        update();
        if (OnDropDown)
            OnDropDown(this);
        if (DropDownMenu)
            DropDownMenu->popup(mapToGlobal(QPoint(0, height())));
        return;
    }
    // A down grouped button keeps its exclusive look while pressed; a check button always shows
    // the press.
    if (!m_down || m_style == tasCheck)
        m_state = bsDown;
    update();
    // m_dragging gates mouseMoveEvent and mouseReleaseEvent and keeps the hot look through
    // leaveEvent.
    m_dragging = true;
}

void TZodUvuzButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // When inside() does not hold, the button shows its resting look; when it holds, a press, or
    // exclusive if already down. A down check button stays pressed throughout.
    int state = m_down ? bsExclusive : bsUp;
    if (inside(event->position().toPoint()))
        state = m_down ? bsExclusive : bsDown;
    if (m_style == tasCheck && m_down)
        state = bsDown;
    if (state != m_state) {
        m_state = state;
        update();
    }
}

void TZodUvuzButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    const bool in = inside(event->position().toPoint());
    // Ungrouped: a check button toggles when released inside; a plain button just returns to up.
    if (m_groupIndex == 0) {
        m_state = bsUp;
        if (m_style == tasCheck && in)
            m_down = !m_down;
    } else if (in) {
        // In a group the release toggles through SetDown, which may refuse to raise it; released
        // outside, a down button returns to exclusive.
        SetDown(!m_down);
    } else if (m_down) {
        m_state = bsExclusive;
    }
    update();
    // Only a release inside clicks, after the repaint is queued.
    if (in)
        click();
}

void TZodUvuzButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Only flat, enabled buttons track hover; OnMouseEnter runs in every case.
    if (m_flat && isEnabled() && !m_hot) {
        m_hot = true;
        update();
    }
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TZodUvuzButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Hover is kept while a press is dragged outside, so the hot fill stays during the drag.
    if (m_flat && isEnabled() && m_hot && !m_dragging) {
        m_hot = false;
        update();
    }
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TZodUvuzButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // These changes alter the look; paintEvent re-derives the disabled state from isEnabled.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::PaletteChange)
        update();
}

} // namespace grid::editors
