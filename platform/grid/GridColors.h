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

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// The contrast WCAG asks of ordinary text.
constexpr double ReadableContrast = 4.5;
// A base at least this light is a light scheme's: the colours named for it stay exact there.
constexpr double LightBaseLuminance = 0.8;
// A text colour named for a light background (a log's blue, red and green) as it is shown on the
// palette's background role: the colour itself on a light scheme's base or where it already reads
// (ReadableContrast); else the same hue only as much lighter (on a base darker than the palette's
// text) or darker (on a mid grey under dark text) as that contrast needs. Black and greys, which
// have no hue, take the palette's text colour.
QColor ReadableOn(const QColor& named, const QPalette& palette, QPalette::ColorRole background = QPalette::Base);

} // namespace tk
