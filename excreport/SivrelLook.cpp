/*
 * Gives the report dialogs their appearance and input handling. It provides a filter that drops
 * key presses carried over into a newly opened window, small painted icons and a monitor picture,
 * and a drawn frame with caption bands. TSivrelDialogLook makes a dialog frameless, then paints
 * its frame and caption and turns mouse presses on the border or caption into system resizes and
 * moves. CaptionBands gives the caption's nested colour bands, which PaintFrame draws.
 */
#include "excreport/SivrelLook.h"
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QHash>
#include <QWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace excreport {

namespace {

// Watches the key input of one window and its children (an application-wide filter, since the
// focused child gets the keys). A key press counts only when the window has been open a moment
// and the same key was not busy just before, unless that earlier press counted too (a key held
// down here repeats here). A key held down since before the window opened repeats into it with
// presses (and releases) a few ten milliseconds apart: they never count.
class FreshKeys : public QObject {
public:
    // Parented to the window, so the filter is deleted with it. Installed on the whole application
    // because key events go to the focused child, not the window.
    explicit FreshKeys(QWidget* window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Time is counted from the window's first Show only. Later shows do not restart it.
        if (watched == m_window && type == QEvent::Show && !m_shown.isValid())
            m_shown.start();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != m_window)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Before the first Show, now is 0, so a press then never counts.
        const qint64 now = m_shown.isValid() ? m_shown.elapsed() : 0;
        Key& k = m_keys[key];
        // A key is busy when any event for it arrived less than 150 ms ago. For example,
        // auto-repeat events 30 ms apart keep it busy.
        const bool busy = k.last >= 0 && now - k.last < QuietMs;
        k.last = now;
        if (type == QEvent::KeyRelease)
            return !k.counted; // a release without its press here is left over too
        // Only a press after a quiet gap decides anew. For example, a first press at 10 ms is
        // dropped, and its repeats stay dropped because each is busy. After a release and 150 ms
        // of quiet, a press at 400 ms counts, and then its own repeats pass as well.
        if (!busy)
            k.counted = now >= QuietMs;
        if (k.counted)
            return false;
        // Taking the ShortcutOverride stops it reaching shortcut handling.
        event->accept(); // a ShortcutOverride taken here starts no shortcut either
        return true;
    }

private:
    // One value serves two purposes: the gap that separates key activity, and the time the window
    // must have been shown before any press counts.
    static constexpr qint64 QuietMs = 150;
    struct Key {
        qint64 last = -1;
        bool counted = false;
    };
    QWidget* m_window;
    QElapsedTimer m_shown;
    QHash<int, Key> m_keys;
};

} // namespace

void SivrelTakeOnlyFreshKeys(QWidget* window)
{
    // Ownership passes to the window through the QObject parent, so nothing is returned to free.
    new FreshKeys(window);
}

namespace {

int Darker(int c)
{
    // Scales a component by 0.96 and rounds it. For example, 130 gives 125 and 154 gives 148.
    return std::min(255, int(std::nearbyint(c * 0.96)));
}

QFont CaptionFont()
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return font;
}

// A white sheet with a folded corner, the base of two icons.
void Sheet(QPainter& p)
{
    QPainterPath path;
    path.moveTo(2.5, 0.5);
    path.lineTo(10.5, 0.5);
    path.lineTo(13.5, 3.5);
    path.lineTo(13.5, 15.5);
    path.lineTo(2.5, 15.5);
    path.closeSubpath();
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawPath(path);
    p.drawLine(QPointF(10.5, 0.5), QPointF(10.5, 3.5));
    p.drawLine(QPointF(10.5, 3.5), QPointF(13.5, 3.5));
}

} // namespace

std::vector<std::pair<QRect, QColor>> CaptionBands(const QRect& caption, bool active)
{
    std::vector<std::pair<QRect, QColor>> bands;
    int r = active ? 130 : 151, g = active ? 154 : 151, b = active ? 194 : 151;
    QRect rect = caption;
    // One band per 5 pixels of height, each 2 pixels smaller at top and bottom and a little
    // darker. For example, a 20-pixel caption gives four bands of height 20, 16, 12 and 8,
    // starting at (125, 148, 186) when active.
    for (int step = 0; step < caption.height() / 5; ++step) {
        r = Darker(r);
        g = Darker(g);
        b = Darker(b);
        bands.emplace_back(rect, QColor(r, g, b));
        rect.adjust(0, 2, 0, -2);
    }
    return bands;
}

QPixmap SivrelListIcon(int index)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    switch (index) {
    // Eight spokes at 45-degree steps around a point, covered by a filled hub, form the cog.
    case siDll: {  // a library: a sheet with a cog
        Sheet(p);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 90, 160), 2));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 2.5 * std::cos(a), 9.5 + 2.5 * std::sin(a)),
                       QPointF(8 + 4.5 * std::cos(a), 9.5 + 4.5 * std::sin(a)));
        }
        p.setPen(QPen(QColor(90, 90, 160), 1.5));
        p.setBrush(QColor(200, 200, 240));
        p.drawEllipse(QPointF(8, 9.5), 2.6, 2.6);
        break;
    }
    case siBpl: {  // a package: a tied brown box
        p.setPen(QColor(96, 64, 16));
        p.setBrush(QColor(214, 170, 96));
        p.drawRect(1, 5, 13, 10);
        p.setBrush(QColor(236, 200, 128));
        // Four corners of the lid's slanted face above the box.
        const QPoint lid[4] = {{1, 5}, {4, 1}, {14, 1}, {14, 5}};
        p.drawPolygon(lid, 4);
        p.setPen(QPen(QColor(160, 32, 32), 2));
        p.drawLine(8, 2, 8, 15);
        break;
    }
    case siVcl: {  // the program: a window with its title bar
        p.setPen(QColor(48, 48, 48));
        p.setBrush(Qt::white);
        p.drawRect(0, 1, 15, 13);
        p.fillRect(1, 2, 14, 3, QColor(10, 36, 106));
        p.fillRect(12, 3, 2, 1, Qt::white);
        p.fillRect(2, 7, 6, 1, QColor(128, 128, 128));
        p.fillRect(2, 9, 9, 1, QColor(128, 128, 128));
        p.fillRect(2, 11, 5, 1, QColor(128, 128, 128));
        break;
    }
    case siPas: {  // source text: a sheet with coloured lines
        Sheet(p);
        const QColor lines[5] = {QColor(0, 0, 160), Qt::black, QColor(0, 128, 0), Qt::black, QColor(0, 0, 160)};
        const int widths[5] = {6, 8, 5, 7, 4};
        for (int i = 0; i < 5; ++i)
            p.fillRect(4 + (i % 2), 5 + 2 * i, widths[i], 1, lines[i]);
        break;
    }
    default:
        break;
    }
    return pixmap;
}

QPixmap SivrelMonitorPicture()
{
    QPixmap pixmap(32, 32);
    // This fill is the colour that SivrelMaskedMonitor turns transparent.
    pixmap.fill(QColor(255, 0, 255));  // the colour left out
    QPainter p(&pixmap);
    // Stand and foot.
    p.fillRect(13, 23, 6, 4, QColor(128, 128, 128));
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(7, 26, 17, 3);
    // Case and screen.
    p.setBrush(QColor(212, 208, 200));
    p.drawRect(1, 1, 29, 22);
    p.fillRect(4, 4, 24, 16, QColor(0, 0, 96));
    p.fillRect(26, 21, 2, 1, QColor(0, 192, 0));
    // The error sign on the screen.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor(208, 0, 0));
    p.drawEllipse(QPointF(16, 12), 6, 6);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13.5, 9.5), QPointF(18.5, 14.5));
    p.drawLine(QPointF(18.5, 9.5), QPointF(13.5, 14.5));
    return pixmap;
}

QPixmap SivrelMaskedMonitor()
{
    QPixmap pixmap = SivrelMonitorPicture();
    const QImage image = pixmap.toImage();
    // Nothing is drawn at the bottom-left pixel, so it still holds the fill colour. Every pixel of
    // that colour is masked out.
    pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1), Qt::MaskInColor)));
    return pixmap;
}

// A dialog that is not custom keeps its native frame, and the object then does nothing.
TSivrelDialogLook::TSivrelDialogLook(QDialog* dialog, bool custom) : QObject(dialog), m_dialog(dialog), m_custom(custom)
{
    if (!custom)
        return;
    // The caption is the bold title font's height plus 4, but never under 17 pixels.
    m_captionHeight = std::max(17, QFontMetrics(CaptionFont()).height() + 4);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, QColor(212, 208, 200));
    palette.setColor(QPalette::WindowText, Qt::black);
    dialog->setPalette(palette);
    const int fw = FrameWidth();
    // The margins keep laid-out children off the drawn frame and caption.
    dialog->setContentsMargins(fw, fw + m_captionHeight, fw, fw);
    // Mouse tracking is needed so that MouseMove arrives without a button held, which lets the
    // cursor change over the edges.
    dialog->setMouseTracking(true);
    dialog->installEventFilter(this);
}

QRect TSivrelDialogLook::CaptionRect() const
{
    const int fw = FrameWidth();
    return QRect(fw, fw, m_dialog->width() - 2 * fw, m_captionHeight);
}

void TSivrelDialogLook::PaintFrame(bool active)
{
    if (!m_custom)
        return;
    QPainter p(m_dialog);
    const QRect all = m_dialog->rect();
    const int fw = FrameWidth();
    const QRect inner = all.adjusted(fw, fw, -fw, -fw);
    // Frame band around caption and client area, then its outer edge.
    const QColor band = active ? QColor(128, 128, 128) : QColor(96, 96, 96);
    // Four strips cover the frame: the full top and bottom rows, then the left and right columns
    // between them.
    p.fillRect(QRect(all.left(), all.top(), all.width(), fw), band);
    p.fillRect(QRect(all.left(), inner.bottom() + 1, all.width(), fw), band);
    p.fillRect(QRect(all.left(), inner.top(), fw, inner.height()), band);
    p.fillRect(QRect(inner.right() + 1, inner.top(), fw, inner.height()), band);
    p.setPen(active ? QColor(64, 64, 64) : QColor(48, 48, 48));
    p.setBrush(Qt::NoBrush);
    p.drawRect(all.adjusted(0, 0, -1, -1));
    const QRect caption = CaptionRect();
    for (const auto& [rect, colour] : CaptionBands(caption, active))
        p.fillRect(rect, colour);
    p.setFont(CaptionFont());
    const QString title = m_dialog->windowTitle();
    const QRect text = caption.adjusted(4, 0, 0, 0);
    if (active) {
        p.setPen(QColor(34, 34, 34));
        // An active title is drawn twice: a dark copy one pixel down and right, then white over
        // it, which gives a shadow.
        p.drawText(text.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, title);
        p.setPen(Qt::white);
    } else {
        p.setPen(QColor(224, 224, 224));
    }
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
}

Qt::Edges TSivrelDialogLook::EdgesAt(const QPoint& pos) const
{
    Qt::Edges edges;
    if (!m_sizable || m_dialog->isMaximized())
        return edges;
    // The grip is at least 4 pixels, even for a thin frame. A corner sets two edges.
    const int grip = std::max(FrameWidth(), 4);
    if (pos.x() < grip)
        edges |= Qt::LeftEdge;
    if (pos.x() >= m_dialog->width() - grip)
        edges |= Qt::RightEdge;
    if (pos.y() < grip)
        edges |= Qt::TopEdge;
    if (pos.y() >= m_dialog->height() - grip)
        edges |= Qt::BottomEdge;
    return edges;
}

bool TSivrelDialogLook::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_dialog)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        // Paints the frame and caption, then returns false so the dialog's own painting still
        // runs.
        PaintFrame(m_dialog->isActiveWindow());
        break;
    case QEvent::ActivationChange:
    case QEvent::WindowTitleChange:
        // Active and inactive captions use different colours, and the title is drawn by hand, so
        // both changes need a repaint.
        m_dialog->update();
        break;
    case QEvent::MouseMove: {
        const Qt::Edges e = EdgesAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge))
            m_dialog->setCursor(Qt::SizeFDiagCursor);
        else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge))
            m_dialog->setCursor(Qt::SizeBDiagCursor);
        else if (e & (Qt::LeftEdge | Qt::RightEdge))
            m_dialog->setCursor(Qt::SizeHorCursor);
        else if (e)
            m_dialog->setCursor(Qt::SizeVerCursor);
        else
            m_dialog->unsetCursor();
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QWindow* window = m_dialog->windowHandle();
        if (mouse->button() != Qt::LeftButton || !window)
            break;
        const QPoint pos = mouse->position().toPoint();
        if (const Qt::Edges e = EdgesAt(pos))
            return window->startSystemResize(e);
        if (CaptionRect().contains(pos))
            return window->startSystemMove();
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_sizable && CaptionRect().contains(mouse->position().toPoint())) {
            // XOR toggles the maximized state on and off with each double click on the caption.
            m_dialog->setWindowState(m_dialog->windowState() ^ Qt::WindowMaximized);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace excreport
