/*
 * Scales windows designed at 96 dpi to the screen. The free functions turn a TFormDesign's outer
 * size and constraints into client sizes. The constructor applies the client size and DoCreate the
 * constraints. FitMinimumToFont then grows the minimum with the window's font while keeping it
 * within the screen's room. It reruns on font changes, show, move, screen changes and changes of
 * the screen's available area.
 */
#include "controls/ORVForm.h"

#include <QEvent>
#include <algorithm>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

int OrvScale(int v, int dpi)
{
    if (dpi == 96)
        return v;
    // Adding 48, half of 96, rounds to the nearest pixel: 10 at 120 dpi gives 1248/96 = 13.
    return (v * dpi + 48) / 96;
}

qreal OrvFontScale(const QFont& font, int dpi)
{
    // A font with 20 px lines at 96 dpi gives 20/15 ≈ 1.33. Fonts at or below the design height
    // give 1, so the font factor never shrinks the minimum.
    return std::max(1.0, qreal(QFontMetrics(font).height()) / OrvScale(OrvDesignLineHeight, dpi));
}

static int BorderReduction(TFormBorderStyle s) { return (s == bsSizeable || s == bsDialog) ? 8 : 0; }

QSize OrvScaledClientSize(const TFormDesign& d, int dpi)
{
    const int r = BorderReduction(d.BorderStyle);
    const int caption = d.HasCaption ? 19 : 0;
    // 8 border pixels and 19 caption pixels come off the outer size before scaling: a captioned
    // sizeable 400x300 design at 144 dpi gives 588x410.
    return QSize(OrvScale(d.Width - r, dpi), OrvScale(d.Height - r - caption, dpi));
}

int OrvScaledConstraint(const TFormDesign& d, int value, bool height, int dpi)
{
    if (value == 0)
        return 0;
    const int r = BorderReduction(d.BorderStyle);
    const int caption = height && d.HasCaption ? 19 : 0;
    return OrvScale(value - r - caption, dpi);
}

TORVForm::TORVForm(const TFormDesign& design, QWidget* parent) : TGuardedEvents(parent, Qt::Window), FDesign(design)
{
    resize(OrvScaledClientSize(design, ScreenDpi()));
}

int TORVForm::ScreenDpi() const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? qRound(s->logicalDotsPerInchX()) : 96;
}

void TORVForm::DoCreate()
{
    // Qt's size constraints apply to the client area, so the frame needs no allowance.
    const int dpi = ScreenDpi();
    // With one side 0, FDesignMinimum is empty, and FitMinimumToFont then leaves the scaled
    // minimum exactly as set here.
    if (FDesign.MinWidth || FDesign.MinHeight) {
        FDesignMinimum = QSize(OrvScaledConstraint(FDesign, FDesign.MinWidth, false, dpi),
                               OrvScaledConstraint(FDesign, FDesign.MinHeight, true, dpi));
        setMinimumSize(FDesignMinimum);
    }
    if (FDesign.MaxWidth || FDesign.MaxHeight)
        setMaximumSize(FDesign.MaxWidth ? OrvScaledConstraint(FDesign, FDesign.MaxWidth, false, dpi) : QWIDGETSIZE_MAX,
                       FDesign.MaxHeight ? OrvScaledConstraint(FDesign, FDesign.MaxHeight, true, dpi) : QWIDGETSIZE_MAX);
    if (OnCreate)
        OnCreate();
    FitMinimumToFont();
}

QSize OrvScreenRoom(const QWidget* window)
{
    const QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize room = s->availableGeometry().size();
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins frame = handle->frameMargins();
        room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    return room;
}

void TORVForm::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        FitMinimumToFont();
}

bool TORVForm::GuardedEvent(QEvent* e)
{
    const bool done = TGuardedEvents::GuardedEvent(e);
    // The frame is known once the window manager has the window; the screen may change, or the
    // room on it (a panel added).
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::ScreenChangeInternal:
        FitMinimumToFont();
        // Move refits but does not connect. UniqueConnection keeps repeated shows or screen
        // changes from adding duplicate connections.
        if (e->type() != QEvent::Move && windowHandle() && windowHandle()->screen()) {
            QScreen* s = windowHandle()->screen();
            connect(s, &QScreen::availableGeometryChanged, this, &TORVForm::FitMinimumToFont, Qt::UniqueConnection);
        }
        break;
    default:
        break;
    }
    return done;
}

void TORVForm::FitMinimumToFont()
{
    if (FDesignMinimum.isEmpty() || FFitting)
        return;
    // Guards against re-entry from events that setMinimumSize or resize may send while fitting.
    FFitting = true;
    const qreal f = OrvFontScale(font(), ScreenDpi());
    FFontMinimum = QSize(qRound(FDesignMinimum.width() * f), qRound(FDesignMinimum.height() * f));
    const QSize room = OrvScreenRoom(this);
    // Example: a design minimum of 300x200 with factor 1.2 gives 360x240; with a room of 1000x220,
    // the minimum set is 360x220.
    const QSize need = FFontMinimum.boundedTo(room);
    // Growing the minimum also grows a smaller window to it; a window larger than its screen
    // (placed so on a larger one, or made before the font grew) shrinks to it.
    if (need != minimumSize())
        setMinimumSize(need);
    if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        && (width() > room.width() || height() > room.height()))
        resize(size().boundedTo(room).expandedTo(need));
    FittedToScreen();
    FFitting = false;
}
