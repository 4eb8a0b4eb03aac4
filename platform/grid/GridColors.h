#pragma once
// Colour resolution for painted controls: every TColor (plain, system, clNone, clDefault) becomes
// an RGB value through the widget's palette. The two caption gradient colours have no palette role:
// on a light palette they keep the classic desktop values, on a dark one they are mixed from the
// palette's base, text and highlight, so rows drawn in them stay readable in the palette's text
// colour. Colour comparisons are made on resolved values.
#include "platform/graphics/Graphics.h"
#include <QColor>
#include <QPalette>

namespace tk {

using gfx::TColor;

constexpr TColor clGradientActiveCaption = gfx::SystemColor(27);
constexpr TColor clGradientInactiveCaption = gfx::SystemColor(28);

// RGB value (0x00BBGGRR) of a colour; clNone and clDefault come back unchanged.
TColor ResolveColor(TColor c, const QPalette& palette);
QColor ToQColor(TColor c, const QPalette& palette); // invalid for clNone / clDefault
// True when both colours resolve to the same RGB value.
bool SameColor(TColor a, TColor b, const QPalette& palette);

// True for a palette whose windows are darker than their text (a dark colour scheme).
bool IsDarkPalette(const QPalette& palette);
// A text colour fixed for a light window (black, say) as the palette shows it: the colour
// itself on a light palette, the palette's window text on a dark one.
QColor TextOnWindow(const QColor& fixed, const QPalette& palette);

} // namespace tk
