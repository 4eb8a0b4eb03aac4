#pragma once
// TORVForm: the base of our windows. A window is designed at 96 dots per inch; the base form
// scales its client size and size constraints to the screen's logical dots per inch. Those sizes
// are what the design's font needs: a window whose font is larger grows its minimum size in
// proportion, so its layout has the room the larger texts need.
#include "platform/app/EventGuard.h"
#include <QFont>
#include <QWidget>
#include <functional>

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// The size a window was designed with (outer size at 96 dpi, like a stored form).
struct TFormDesign {
    int Width = 0;
    int Height = 0;
    TFormBorderStyle BorderStyle = bsSizeable;
    // False for a window with neither caption text nor border icons: no caption height then.
    bool HasCaption = true;
    int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

// v at 96 dpi, else (v * dpi + 48) div 96.
int OrvScale(int v, int dpi);
// Line height in pixels, at 96 dpi, of the font the windows are designed for (the desktop's
// 9 point font).
constexpr int OrvDesignLineHeight = 15;
// How much taller than the design font's lines a font's lines are at dpi (1 for the design font
// and smaller ones).
qreal OrvFontScale(const QFont& font, int dpi);
// The client size of a designed window at dpi.
QSize OrvScaledClientSize(const TFormDesign& design, int dpi);
// The room a window's client area has on its screen: the screen's available area less the frame
// the window manager puts around the window (none known before it is first shown).
QSize OrvScreenRoom(const QWidget* window);
// A constraint value (0 stays 0) scaled like the client size; height selects the caption rule.
int OrvScaledConstraint(const TFormDesign& design, int value, bool height, int dpi);

class TORVForm : public platform::TGuardedEvents<QWidget> {
    Q_OBJECT
public:
    explicit TORVForm(const TFormDesign& design, QWidget* parent = nullptr);

    const TFormDesign& Design() const { return FDesign; }
    // The logical dots per inch the window scales to.
    int ScreenDpi() const;

    // Raised by DoCreate, after the constraints are scaled.
    std::function<void()> OnCreate;

    // The minimum the design asks for, grown with the window's font; the window's own minimum
    // is this one bounded by the room on its screen. Empty without a designed minimum.
    QSize FontMinimum() const { return FFontMinimum; }

protected:
    // Scales the size constraints and raises OnCreate. A derived window calls it once at the
    // end of its constructor, when its controls exist.
    virtual void DoCreate();
    void changeEvent(QEvent* e) override;
    bool GuardedEvent(QEvent* e) override;
    // After the minimum was fitted to the font and the screen: a window whose content needs
    // more than the screen has lets it scroll here.
    virtual void FittedToScreen() {}

private:
    // Minimum size := the scaled design minimum grown with the window's font, at most the room
    // on the screen; a window larger than that room is made to fit it.
    void FitMinimumToFont();

    TFormDesign FDesign;
    QSize FDesignMinimum;
    QSize FFontMinimum;
    bool FFitting = false;
};
