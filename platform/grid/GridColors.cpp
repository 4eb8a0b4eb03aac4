#include "platform/grid/GridColors.h"

#include <algorithm>
#include <cmath>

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

namespace {
double Luminance(const QColor& c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}
} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& named, const QPalette& palette, QPalette::ColorRole background)
{
    const QColor base = palette.color(background);
    const QPalette::ColorRole textRole = background == QPalette::Window ? QPalette::WindowText : QPalette::Text;
    const QColor text = palette.color(textRole);
    // A light scheme keeps the colours as they were chosen for a light window.
    if (Luminance(base) >= LightBaseLuminance || ContrastRatio(named, base) >= ReadableContrast)
        return named;
    const QColor hsl = named.toHsl();
    if (hsl.hslSaturation() == 0 || hsl.hslHue() < 0)
        return text;
    // The nearest lightness of this hue and saturation that reads on the base: lighter on a base
    // darker than the scheme's text, darker on a base lighter than it (a mid grey with black text).
    const auto reads = [&](int lightness) {
        return ContrastRatio(QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness), base) >= ReadableContrast;
    };
    int low = hsl.lightness(), high = 255;
    if (base.lightness() < text.lightness()) {
        // The least lightness above the named one that reads.
        if (!reads(high))
            return text;
        while (low < high) {
            const int mid = (low + high) / 2;
            if (reads(mid))
                high = mid;
            else
                low = mid + 1;
        }
    } else {
        // The greatest lightness below the named one that reads.
        high = low;
        low = 0;
        if (!reads(low))
            return text;
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (reads(mid))
                low = mid;
            else
                high = mid - 1;
        }
    }
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), low).toRgb();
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
