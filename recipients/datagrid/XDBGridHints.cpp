/*
 * Shows a hint text in a frameless tool-tip window that input passes through. CalcHintRect sizes
 * the window for a text and stores the font, alignment and wrap setting it used. ActivateHint
 * places and shows the window, re-applying those settings when it gets data, and starts the hide
 * timer. paintEvent then draws the text with the same stored settings. The window is hidden by
 * ReleaseHandle, whether called directly or fired by the single-shot hide timer.
 */
#include "recipients/datagrid/XDBGridHints.h"
#include "platform/app/EventGuard.h"

#include <QPainter>
#include <QWindow>
#include <QStringList>

namespace xdb {

// The window opens over the cell under the pointer: it must never take the pointer, or the grid
// would see the pointer leave and hide the hint at once. Input passes through it.
TXHintWindow::TXHintWindow(QWidget* parent)
    : TGuardedEvents(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    setObjectName(QStringLiteral("XHintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Single-shot, so a hint hides once after its timeout; ActivateHint restarts the timer for
    // each new showing.
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { ReleaseHandle(); }));
}

int TXHintWindow::TextFlags() const
{
    // Word wrap is set in every case, so even a hint without m_wordWrap breaks at the width of the
    // rectangle it is measured or drawn in.
    int flags = Qt::TextWordWrap;
    // Left justification and any other alignment value fall to the default and align left.
    switch (m_alignment) {
    case db::taRightJustify: flags |= Qt::AlignRight; break;
    case db::taCenter: flags |= Qt::AlignHCenter; break;
    default: flags |= Qt::AlignLeft; break;
    }
    return flags;
}

// Greedy fill: each word joins the current line while the joined text fits, otherwise the line is
// closed. For example, if "ab cd" measures 60 against a width of 50, the result is "ab", a break,
// then "cd". Existing line breaks are kept because paragraphs are split first.
QString TXHintWindow::Wrapped(const QString& text, int width, const QFontMetrics& fm) const
{
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& para : paragraphs) {
        const QStringList words = para.split(QLatin1Char(' '));
        QString line;
        for (const QString& w : words) {
            const QString candidate = line.isEmpty() ? w : line + QLatin1Char(' ') + w;
            // A line holding no word yet always takes the next word, so a word wider than `width`
            // stands alone instead of producing an empty line.
            if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
                lines << line;
                line = w;
            } else {
                line = candidate;
            }
        }
        // The last line of each paragraph is added even when empty, so blank lines in the hint
        // survive.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QRect TXHintWindow::CalcHintRect(int maxWidth, const QString& hint, const TXHintData* data)
{
    QFont f = font();
    // A font in `data` replaces the window's current font; it is also set on the window so
    // paintEvent draws with the font measured here.
    if (data && data->font)
        f = *data->font;
    setFont(f);
    setLayoutDirection(data && data->rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    m_alignment = data ? data->alignment : db::taLeftJustify;
    m_wordWrap = data ? data->wordWrap : false;
    const QFontMetrics fm(f);
    QRect r;
    if (m_wordWrap) {
        int width = maxWidth;
        // With centered text an even width is made odd, e.g. 200 becomes 199, and the text is then
        // wrapped and measured at 201.
        if (m_alignment == db::taCenter && width % 2 == 0)
            --width;
        const QString text = Wrapped(hint, width + 2, fm);
        // The height of 100000 leaves the height effectively open, so the bounding rectangle
        // reports the full height of the wrapped text.
        r = fm.boundingRect(QRect(0, 0, width + 2, 100000), TextFlags(), text);
        r.moveTopLeft(QPoint(0, 0));
        const bool several = text.contains(QLatin1Char('\n'));
        // Text that fits takes the full maxWidth, and so does multi-line text up to 2 pixels over.
        // With maxWidth 200, a width of 180 becomes 200, 201 with several lines becomes 200, and
        // 201 on one line stays 201.
        if (r.width() <= maxWidth || (r.width() <= maxWidth + 2 && several))
            r.setWidth(maxWidth);
    } else {
        r = fm.boundingRect(QRect(0, 0, maxWidth, 100000), TextFlags(), hint);
        r.moveTopLeft(QPoint(0, 0));
        // Centered text gets an even width, e.g. 75 becomes 76.
        if (m_alignment == db::taCenter && r.width() % 2 == 1)
            r.setWidth(r.width() + 1);
    }
    // Extra room for the one-pixel frame and the 2-pixel text inset that paintEvent applies.
    r.setWidth(r.width() + 6);
    r.setHeight(r.height() + 2);
    return r;
}

void TXHintWindow::ActivateHint(const QRect& rect, const QString& hint, const TXHintData* data, int hideTimeout)
{
    // Without data, the alignment, wrap and font left by CalcHintRect or an earlier showing stay
    // in force.
    if (data) {
        if (data->font)
            setFont(*data->font);
        m_alignment = data->alignment;
        m_wordWrap = data->wordWrap;
        setLayoutDirection(data->rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }
    m_text = hint;
    setGeometry(rect);
    show();
    raise();
    // Called after show() because, as PassPointerThrough notes, showing again or a new geometry
    // drops the pass-through input region.
    PassPointerThrough();
    update();
    // Stopped first so the timer of an earlier hint cannot hide this one; a timeout of 0 or less
    // leaves the hint up until ReleaseHandle.
    m_hideTimer.stop();
    if (hideTimeout > 0)
        m_hideTimer.start(hideTimeout);
}

void TXHintWindow::PassPointerThrough()
{
    // The toolkit hands the window system an empty input region for such a window only when the
    // flag changes while the window exists, and a new geometry or showing it again drops it: so
    // it is set anew on every showing.
    QWindow* w = windowHandle();
    if (!w)
        return;
    const Qt::WindowFlags flags = w->flags();
    // The flag is cleared and then set again, so that it changes while the window exists.
    w->setFlags(flags & ~Qt::WindowTransparentForInput);
    w->setFlags(flags | Qt::WindowTransparentForInput);
}

void TXHintWindow::ReleaseHandle()
{
    m_hideTimer.stop();
    hide();
}

void TXHintWindow::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    p.setPen(palette().color(QPalette::ToolTipText).darker(150));
    // Shrunk by one pixel so the frame lies inside the widget's rectangle.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    QRect r = rect();
    // Insets the text 2 pixels on its aligned side; centered text loses 1 pixel on each side.
    switch (m_alignment) {
    case db::taRightJustify: r.setRight(r.right() - 2); break;
    case db::taCenter: r.adjust(1, 0, -1, 0); break;
    default: r.setLeft(r.left() + 2); break;
    }
    r.setTop(r.top() + 2);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.setFont(font());
    // Wrapping is redone at paint time against the inner width, so the breaks follow the window's
    // actual size.
    const QString text = m_wordWrap ? Wrapped(m_text, r.width(), QFontMetrics(font())) : m_text;
    p.drawText(r, TextFlags() | Qt::AlignTop, text);
}

} // namespace xdb
