#include "platform/grid/GridColors.h"

namespace tk {

namespace {
struct FixedColor {
    TColor system;
    TColor rgb;
};
// System colours without a palette role: the classic desktop scheme's values.
constexpr FixedColor kFixedColors[] = {
    {clGradientActiveCaption, gfx::RGBColor(166, 202, 240)},
    {clGradientInactiveCaption, gfx::RGBColor(192, 192, 192)},
};

QColor Mix(const QColor& a, const QColor& b, qreal share)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * share, a.greenF() + (b.greenF() - a.greenF()) * share,
                            a.blueF() + (b.blueF() - a.blueF()) * share);
}
} // namespace

bool IsDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor TextOnWindow(const QColor& fixed, const QPalette& palette)
{
    return IsDarkPalette(palette) ? palette.color(QPalette::WindowText) : fixed;
}

TColor ResolveColor(TColor c, const QPalette& palette)
{
    if (c == gfx::clNone || c == gfx::clDefault)
        return c;
    for (const FixedColor& f : kFixedColors) {
        if (f.system != c)
            continue;
        if (!IsDarkPalette(palette))
            return f.rgb;
        // Selected records: a shade of the highlight; the current row: a step from the base
        // towards the text. Both under the palette's text colour.
        const QColor base = palette.color(QPalette::Active, QPalette::Base);
        const QColor mixed = c == clGradientActiveCaption ? Mix(base, palette.color(QPalette::Active, QPalette::Highlight), 0.5)
                                                          : Mix(base, palette.color(QPalette::Active, QPalette::Text), 0.22);
        return gfx::FromQColor(mixed);
    }
    return gfx::ColorToRGB(c, &palette);
}

QColor ToQColor(TColor c, const QPalette& palette)
{
    if (c == gfx::clNone || c == gfx::clDefault)
        return QColor();
    const TColor rgb = ResolveColor(c, palette);
    return QColor(gfx::RValue(rgb), gfx::GValue(rgb), gfx::BValue(rgb));
}

bool SameColor(TColor a, TColor b, const QPalette& palette)
{
    return ResolveColor(a, palette) == ResolveColor(b, palette);
}

} // namespace tk
