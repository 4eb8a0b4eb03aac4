// Balloon hints, cell hints and the grid's mini-HTML hint window.
#include "grid/GridHints.h"
#include "platform/app/EventGuard.h"
#include "grid/minihtml/MiniHTML.h"
#include "platform/grid/WinCompat.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace grid {

// ------------------------------------------------------------------ settings

void TBalloonSettings::SetEnable(bool v)
{
    // The callback runs on every call, even when the value stays the same. TGridHints uses it to
    // create or destroy the balloon window.
    m_enable = v;
    if (OnEnableChange)
        OnEnableChange(this);
}

void TBalloonSettings::Assign(const TBalloonSettings* s)
{
    // A null source leaves both the settings and the callback untouched.
    if (!s)
        return;
    TextColor = s->TextColor;
    BackgroundColor = s->BackgroundColor;
    InitialDelay = s->InitialDelay;
    AutoHideDelay = s->AutoHideDelay;
    ReshowDelay = s->ReshowDelay;
    m_enable = s->m_enable;
    // The callback runs once, after every field is copied, so a handler that reads the settings
    // sees the complete new state.
    if (OnEnableChange)
        OnEnableChange(this);
}

int TBalloonSettings::EffectiveInitialDelay() const
{
    // A negative delay takes the desktop's value. With a double-click interval of 400 ms, the
    // initial delay is 400 ms, the auto-hide delay 4000 ms and the reshow delay 80 ms. Zero is
    // kept as a real delay.
    return InitialDelay >= 0 ? InitialDelay : QApplication::doubleClickInterval();
}

int TBalloonSettings::EffectiveAutoHideDelay() const
{
    return AutoHideDelay >= 0 ? AutoHideDelay : 10 * QApplication::doubleClickInterval();
}

int TBalloonSettings::EffectiveReshowDelay() const
{
    return ReshowDelay >= 0 ? ReshowDelay : QApplication::doubleClickInterval() / 5;
}

QString BalloonText(const QString& text)
{
    // Only the leading run of tabs, line feeds and carriage returns is skipped; breaks inside or
    // at the end stay. For "\t\nab\tc" the skip ends at 2 and the result is "ab c".
    qsizetype skip = 0;
    while (skip < text.size()
           && (text[skip] == QLatin1Char('\t') || text[skip] == QLatin1Char('\n') || text[skip] == QLatin1Char('\r')))
        ++skip;
    QString out = text.mid(skip);
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The 1021 kept characters plus three dots make exactly 1024, so the result never exceeds 1024
    // characters.
    if (out.size() > 1024)
        out = out.left(1021) + QStringLiteral("...");
    return out;
}

QString BalloonTitle(const QString& title)
{
    // A 150-character title keeps 97 characters and three dots, for exactly 100.
    return title.size() > 100 ? title.left(97) + QStringLiteral("...") : title;
}

// ------------------------------------------------------------------ balloon window

namespace {
constexpr int kTail = 12;        // height of the tail
constexpr int kTailX = 18;       // the tail's tip from the left edge
// Padding between the frame and its contents on every side.
constexpr int kPad = 8;
// Upper bound on the wrap width; layoutContents lowers it further on narrow screens.
constexpr int kMaxTextWidth = 320;

QFont boldFont(const QFont& f)
{
    QFont b = f;
    b.setBold(true);
    return b;
}

// The balloon's text laid out within a width: at blanks where it can, anywhere within a word
// that is wider than the whole width; line breaks of the text stay.
void layoutWrapped(QTextLayout& layout, int width)
{
    QTextOption option;
    // This mode breaks at blanks first and splits a word only when the word alone is wider than
    // the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Lines are created until the layout runs out of text, and each one is stacked directly under
    // the previous one.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

QString layoutText(const QString& text)
{
    QString t = text;
    // QTextLayout does not break lines at a newline, but it does break at a Unicode line
    // separator. Carriage returns are dropped first, so a CRLF pair gives a single break.
    t.remove(QLatin1Char('\r'));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

QSize wrappedSize(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(layoutText(text), font);
    layoutWrapped(layout, width);
    // The width is the widest line's natural width rather than the wrap width, so a short text
    // gives a narrow balloon. Both sizes are rounded up so no glyph is clipped.
    qreal w = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        w = std::max(w, layout.lineAt(i).naturalTextWidth());
    return QSize(int(std::ceil(w)), int(std::ceil(layout.boundingRect().height())));
}

// The available screen around a point (the primary screen's when no screen holds it).
QRect screenAround(const QPoint& global)
{
    // With neither a screen under the point nor a primary screen, an empty rectangle comes back,
    // and callers then apply no screen limit.
    const QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QStyle::StandardPixmap iconPixmap(int icon)
{
    switch (icon) {
    case 1: return QStyle::SP_MessageBoxInformation;
    case 2: return QStyle::SP_MessageBoxWarning;
    case 3: return QStyle::SP_MessageBoxCritical;
    // SetContents folds every other icon value to 0, and paintEvent asks for a pixmap only when
    // the icon is nonzero.
    default: return QStyle::SP_CustomBase;
    }
}
} // namespace

// Hint windows never take the pointer: one that opens under it would take the grid's pointer
// away (its leave hides the hint at once) and catch the clicks meant for the cells.
constexpr Qt::WindowFlags kHintWindowFlags =
    Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput;

TBalloonWindow::TBalloonWindow(QWidget* owner) : TGuardedEvents(owner, kHintWindowFlags)
{
    setObjectName(QStringLiteral("BalloonWindow"));
    // Showing without activation leaves the grid's focus and editor alone when the balloon
    // appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The translucent background lets the corners and the area beside the tail show what lies
    // beneath; the mask from resizeEvent covers displays without a compositor.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // clNone for both colours selects the tool-tip palette, so the balloon has colours before any
    // settings are applied.
    SetColors(gfx::clNone, gfx::clNone);
}

void TBalloonWindow::SetColors(TColor text, TColor background)
{
    const QPalette tip = QToolTip::palette();
    // clNone falls back to the tool-tip palette's roles; any other colour is converted with that
    // palette.
    m_textColor = text == gfx::clNone ? tip.color(QPalette::ToolTipText) : gfx::ToQColor(text, &tip);
    m_backColor = background == gfx::clNone ? tip.color(QPalette::ToolTipBase) : gfx::ToQColor(background, &tip);
    update();
}

void TBalloonWindow::SetContents(const QString& title, const QString& text, int icon)
{
    m_title = title;
    m_text = text;
    // Only 1 to 3 name icons; any other value shows none, so the layout and paint code can test
    // m_icon against zero.
    m_icon = (icon >= 1 && icon <= 3) ? icon : 0;
    // The layout resizes the window, which triggers resizeEvent and a new mask; update() then
    // repaints the new contents.
    layoutContents();
    update();
}

void TBalloonWindow::layoutContents()
{
    // Contents are placed top-down below the tail. With an icon, the icon sits at (8, 20) and the
    // title starts at x = 30. With icon and title both 16 high, the text begins at y = 20 + 16 + 4
    // = 40.
    const QFontMetrics bm(boldFont(font()));
    int x = kPad;
    int y = kTail + kPad;
    int headH = 0;
    m_iconRect = QRect();
    if (m_icon) {
        m_iconRect = QRect(x, y, 16, 16);
        x += 16 + 6;
        headH = 16;
    }
    // A title of blanks only, such as the single blank BalloonRequest starts with, counts as no
    // title and gets a zero-sized rectangle.
    const QString title = m_title.trimmed().isEmpty() ? QString() : m_title;
    m_titleRect = QRect(x, y, title.isEmpty() ? 0 : bm.horizontalAdvance(title), title.isEmpty() ? 0 : bm.height());
    headH = std::max(headH, m_titleRect.height());
    // Without an icon or title there is no 4-pixel gap, and the text starts right at the padding.
    const int textTop = y + (headH ? headH + 4 : 0);
    // Within the screen's width as well, on a narrow screen.
    const QRect screen = screenAround(parentWidget() ? parentWidget()->mapToGlobal(QPoint(0, 0)) : pos());
    // On a screen 300 pixels wide the text wraps in 300 - 16 - 8 = 276 pixels. The clamp keeps the
    // width between 40 and 320, and an unknown screen uses 320.
    const int maxWidth = screen.isEmpty() ? kMaxTextWidth : std::clamp(screen.width() - 2 * kPad - 8, 40, kMaxTextWidth);
    // paintEvent wraps in this same width; any other width could break lines differently from the
    // size measured here.
    m_textWidth = maxWidth;
    const QSize tr = wrappedSize(m_text, font(), maxWidth);
    m_textRect = QRect(kPad, textTop, tr.width(), tr.height());
    // QRect::right() is left + width - 1, hence the + 1. The minimum of kTailX + 20 keeps the
    // window wider than the tail, whose base ends at x = 34.
    const int w = std::max({m_textRect.right(), m_titleRect.right(), m_iconRect.right(), kTailX + 20}) + kPad + 1;
    const int h = m_textRect.bottom() + kPad + 1;
    resize(w, h);
}

void TBalloonWindow::ShowAt(const QPoint& screenPos)
{
    // The tail's tip at the point, the balloon moved back onto the screen where it would pass
    // its right or bottom edge.
    QRect r(screenPos - QPoint(kTailX, 0), size());
    const QRect screen = screenAround(screenPos);
    // Right and bottom are checked before left and top, so a balloon larger than the screen keeps
    // its top-left corner on the screen. An empty screen rectangle skips the clamping.
    if (!screen.isEmpty()) {
        if (r.right() > screen.right())
            r.moveRight(screen.right());
        if (r.bottom() > screen.bottom())
            r.moveBottom(screen.bottom());
        if (r.left() < screen.left())
            r.moveLeft(screen.left());
        if (r.top() < screen.top())
            r.moveTop(screen.top());
    }
    move(r.topLeft());
    show();
    tk::SetWindowTransparent(this);
}

QPainterPath TBalloonWindow::shape(const QSize& size)
{
    QPainterPath path;
    // Half-pixel coordinates put the 1-pixel antialiased pen on whole pixels. The body starts
    // below the tail.
    const QRectF body(0.5, kTail + 0.5, size.width() - 1, size.height() - kTail - 1);
    path.addRoundedRect(body, 8, 8);
    QPainterPath tail;
    // The tail runs from the tip at (18, 0.5) to (22, 13) and (34, 13). It reaches a pixel into
    // the body, whose top is at 12.5, so the union draws no frame line across the tail's base.
    tail.moveTo(kTailX, 0.5);
    tail.lineTo(kTailX + 4, kTail + 1);
    tail.lineTo(kTailX + 16, kTail + 1);
    tail.closeSubpath();
    return path.united(tail);
}

void TBalloonWindow::resizeEvent(QResizeEvent* event)
{
    // The window takes the balloon's shape: without a compositor the translucent corners and
    // the space beside the tail would show black.
    QPainterPath outline = shape(event->size());
    outline.translate(0.5, 0.5);   // the pixels the pen's half-pixel border touches as well
    // toFillPolygon flattens the rounded corners into a polygon, and pixels outside it are not
    // part of the window.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    // The base class still receives the event after the mask is set.
    QWidget::resizeEvent(event);
}

void TBalloonWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The frame, icon, title and text are drawn in that order, each using the text colour for its
    // pen.
    const QPainterPath path = shape(size());
    p.setPen(QPen(m_textColor, 1));
    p.setBrush(m_backColor);
    p.drawPath(path);
    if (m_icon)
        style()->standardIcon(iconPixmap(m_icon), nullptr, this).paint(&p, m_iconRect);
    p.setPen(m_textColor);
    if (m_titleRect.width() > 0) {
        p.setFont(boldFont(font()));
        p.drawText(m_titleRect, Qt::AlignLeft | Qt::AlignVCenter, m_title);
        // The painter's font goes back to normal after the bold title.
        p.setFont(font());
    }
    // The text is laid out again in the stored m_textWidth, so its line breaks match those
    // wrappedSize measured.
    QTextLayout layout(layoutText(m_text), font());
    layoutWrapped(layout, m_textWidth);
    layout.draw(&p, m_textRect.topLeft());
}

// ------------------------------------------------------------------ hint window

THTMLHintWindow::THTMLHintWindow(QWidget* owner) : TGuardedEvents(owner, kHintWindowFlags)
{
    setObjectName(QStringLiteral("HTMLHintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void THTMLHintWindow::SetText(const QString& text)
{
    // An unchanged text skips the repaint.
    if (text == m_text)
        return;
    m_text = text;
    update();
}

QSize THTMLHintWindow::measure(const QString& text, int maxWidth) const
{
    if (!m_html) {
        // Without HTML the plain text is word-wrapped in maxWidth; the 100000-pixel tall box keeps
        // the height from limiting the measure.
        const QRect r = QFontMetrics(font()).boundingRect(QRect(0, 0, maxWidth, 100000), Qt::TextWordWrap, text);
        return r.size();
    }
    minihtml::TMiniHTMLInput in;
    in.Text = text;
    in.Rect = QRect(0, 0, maxWidth, 100000);
    // MeasureOnly together with a null painter only computes the extent, which is returned in
    // ExtentX and ExtentY.
    in.MeasureOnly = true;
    in.Font = font();
    in.Window = const_cast<THTMLHintWindow*>(this);
    minihtml::TMiniHTMLResult out;
    minihtml::DrawMiniHTML(nullptr, in, out);
    return QSize(out.ExtentX, out.ExtentY);
}

QRect THTMLHintWindow::CalcHintRect(int maxWidth, const QString& hint) const
{
    // Only the size is measured. The rectangle sits at the origin, and callers move it.
    return QRect(QPoint(0, 0), measure(hint, maxWidth));
}

void THTMLHintWindow::ActivateHint(const QRect& rect, const QString& hint)
{
    // The text is set first, so the repaint after the geometry change uses it.
    SetText(hint);
    // Within 1008 pixels, and within the screen on a narrower one.
    const QRect avail = screenAround(rect.topLeft());
    // A 1920-pixel screen gives a limit of 1008 and a 600-pixel screen gives 580; an unknown
    // screen uses 1008.
    const int maxWidth = avail.isEmpty() ? 1008 : std::clamp(avail.width() - 20, 40, 1008);
    const QSize text = measure(hint, maxWidth);
    // 16 pixels of width and 4 of height surround the text, so a 500 × 30 text gives a 516 × 34
    // window at the requested top-left.
    QRect r(rect.topLeft(), QSize(text.width() + 16, text.height() + 4));
    const QScreen* screen = QGuiApplication::screenAt(rect.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Here the full screen geometry is used, not the available area that limited the width.
        const QRect s = screen->geometry();
        // The hint is moved left only if it then still starts on the screen, so a hint wider than
        // the screen stays where it was asked. The bottom edge is handled the same way.
        if (r.right() > s.right() && s.right() - 2 - r.width() + 1 >= s.left())
            r.moveRight(s.right() - 2);
        if (r.bottom() > s.bottom() && s.bottom() - 2 - r.height() + 1 >= s.top())
            r.moveBottom(s.bottom() - 2);
    }
    setGeometry(r);
    show();
    tk::SetWindowTransparent(this);
    update();
}

void THTMLHintWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect r = rect();
    // The fill uses the hint colour, with a one-pixel bevel: light top and left edges, dark right
    // and bottom edges.
    p.fillRect(r, gfx::ToQColor(m_color, &pal));
    p.setPen(gfx::ToQColor(gfx::cl3DLight, &pal));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(gfx::ToQColor(gfx::cl3DDkShadow, &pal));
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    // The text is measured in the window's width less 4 pixels on each side, then centred
    // vertically. The width is at least 1, so a tiny window can still be measured.
    const QSize text = measure(m_text, std::max(1, r.width() - 8));
    const int top = (r.height() - text.height()) / 2;
    const QRect textRect(4, top, r.width() - 8, text.height() + 8);
    if (!m_html) {
        // Plain text uses the palette's tool-tip text colour, while mini-HTML starts from
        // clInfoText and draws links in blue.
        p.setPen(pal.color(QPalette::ToolTipText));
        p.drawText(textRect, Qt::TextWordWrap, m_text);
        return;
    }
    minihtml::TMiniHTMLInput in;
    in.Text = m_text;
    in.Rect = textRect;
    in.Font = font();
    in.FontColor = gfx::clInfoText;
    in.URLColor = gfx::clBlue;
    in.ShadowColor = gfx::clGray;
    in.Window = this;
    minihtml::TMiniHTMLResult out;
    minihtml::DrawMiniHTML(&p, in, out);
}

// ------------------------------------------------------------------ the grid's hints

TGridHints::TGridHints(TZedEzeravIvur* grid)
    : TGuardedEvents(grid), m_grid(grid), m_balloon(new TBalloonSettings(this)), m_hintWindow(new THTMLHintWindow(grid))
{
    setObjectName(QStringLiteral("GridHints"));
    m_balloon->setObjectName(QStringLiteral("Balloon"));
    // Enabling creates the balloon window and disabling deletes it, so m_balloonWindow follows
    // Enable.
    m_balloon->OnEnableChange = [this](QObject*) {
        if (m_balloon->Enable())
            BalloonInit();
        else
            BalloonDone();
    };
    m_initialTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    // When the initial delay runs out, a balloon is requested for the last pointer position that
    // MouseMove recorded.
    connect(&m_initialTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { BalloonRequest(m_lastPointer); }));
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (m_balloonWindow)
            m_balloonWindow->hide();
        // The hide time is noted so that a move to another cell soon after uses the shorter reshow
        // delay.
        m_sinceHidden.start();
    });
    // Mouse tracking makes the viewport send MouseMove without a pressed button, which the balloon
    // timing needs; the filter sees those events before the viewport does.
    grid->viewport()->setMouseTracking(true);
    grid->viewport()->installEventFilter(this);
}

TGridHints::~TGridHints()
{
    BalloonDone();
}

void TGridHints::BalloonInit()
{
    // A second call keeps the existing window.
    if (m_balloonWindow)
        return;
    m_balloonWindow = new TBalloonWindow(m_grid);
    // The first contents are replaced by BalloonRequest before each show.
    m_balloonWindow->SetContents(QStringLiteral("ToolTipText"), QString(), 3);
    // Transparency 0 leaves the opacity at 1; for example, 128 gives (255 - 128) / 255, about 0.5.
    if (m_balloon->Transparency > 0)
        m_balloonWindow->setWindowOpacity((255 - m_balloon->Transparency) / 255.0);
}

void TGridHints::BalloonDone()
{
    m_initialTimer.stop();
    m_hideTimer.stop();
    // QPointer reads null once the window is deleted, and deleting when it is already null does
    // nothing.
    delete m_balloonWindow.data();
    // (-1, -1) marks that no cell has a balloon.
    m_balloonCell = QPoint(-1, -1);
}

bool TGridHints::BalloonRequest(const QPoint& viewportPos)
{
    if (!m_balloon->Enable() || !m_balloonWindow)
        return false;
    const tk::TGridCoord c = m_grid->MouseCoord(viewportPos.x(), viewportPos.y());
    // A negative coordinate means the point lies outside the cells.
    if (c.X < 0 || c.Y < 0)
        return false;
    QString text = m_grid->DisplayText(c.X, c.Y);
    // HTML cells show their plain text; the conversion runs only when the text contains a '<'.
    if (m_grid->EnableHTML && text.contains(QLatin1Char('<')))
        text = minihtml::MiniHTMLToText(text);
    text = BalloonText(text);
    // These defaults can be changed by the handler: the information icon, and a one-blank title
    // that layoutContents treats as no title.
    int icon = 1;
    QString title = QStringLiteral(" ");
    if (OnCellBalloon)
        OnCellBalloon(m_grid, c.X, c.Y, title, text, icon);
    // The cell is recorded before the balloon shows, so PointerAt can hide the balloon once the
    // pointer leaves that cell.
    m_balloonCell = QPoint(c.X, c.Y);
    // What the handler gives is kept within the balloon's text buffer.
    text.truncate(BalloonBufferChars);
    m_balloonWindow->SetColors(m_balloon->TextColor, m_balloon->BackgroundColor);
    m_balloonWindow->SetContents(BalloonTitle(title), text, icon);
    // Opacity is set on each request, so a changed Transparency takes effect at the next balloon.
    m_balloonWindow->setWindowOpacity((255 - m_balloon->Transparency) / 255.0);
    m_balloonWindow->ShowAt(m_grid->viewport()->mapToGlobal(viewportPos));
    // The auto-hide countdown restarts with every balloon shown.
    m_hideTimer.start(m_balloon->EffectiveAutoHideDelay());
    return true;
}

void TGridHints::HideAll()
{
    m_initialTimer.stop();
    // Passing (-1, -1) differs from any recorded cell, so both windows are hidden and both cells
    // reset. The windows are then hidden again for the case where no cell was recorded.
    PointerAt(-1, -1);
    m_hintWindow->hide();
    if (m_balloonWindow)
        m_balloonWindow->hide();
    // Qt's own tool tip is hidden as well.
    QToolTip::hideText();
}

void TGridHints::PointerAt(int col, int row)
{
    const QPoint cell(col, row);
    // Nothing happens while the pointer stays in the recorded cell. A move elsewhere hides the
    // balloon and, if it was visible, restarts the reshow clock.
    if (m_balloonCell != QPoint(-1, -1) && cell != m_balloonCell) {
        if (m_balloonWindow && m_balloonWindow->isVisible()) {
            m_balloonWindow->hide();
            m_sinceHidden.start();
        }
        m_balloonCell = QPoint(-1, -1);
    }
    // The cell hint window follows the same rule with its own recorded cell.
    if (m_hintCell != QPoint(-1, -1) && cell != m_hintCell) {
        m_hintWindow->hide();
        m_hintCell = QPoint(-1, -1);
    }
}

QSize TGridHints::cellTextExtent(int col, int row) const
{
    // This is the unwrapped extent of the cell's raw text, mini-HTML or plain, measured in a box
    // large enough never to limit it. GetCellHintInfo compares it with the cell's size.
    const QString text = m_grid->Cells(col, row);
    if (m_grid->EnableHTML && text.contains(QLatin1Char('<'))) {
        minihtml::TMiniHTMLInput in;
        in.Text = text;
        in.Rect = QRect(0, 0, 100000, 100000);
        in.MeasureOnly = true;
        in.WordWrap = false;
        in.Font = m_grid->font();
        in.Window = m_grid;
        minihtml::TMiniHTMLResult out;
        minihtml::DrawMiniHTML(nullptr, in, out);
        return QSize(out.ExtentX, out.ExtentY);
    }
    // Flags of 0 mean no wrapping, so only explicit line breaks add lines.
    return QFontMetrics(m_grid->font()).boundingRect(QRect(0, 0, 100000, 100000), 0, text).size();
}

QString TGridHints::cellHintText(int col, int row) const
{
    const QString text = m_grid->Cells(col, row);
    // With HTMLHint the hint window renders the markup; otherwise a text containing '<' is reduced
    // to plain text.
    if (m_grid->HTMLHint)
        return text;
    return text.contains(QLatin1Char('<')) ? minihtml::MiniHTMLToText(text) : text;
}

bool TGridHints::GetCellHintInfo(THintInfo& info)
{
    // The hint string is built by overriding. The grid's tool tip comes first, then an anchor's
    // title, a comment, and the cell text for HintShowCells or for text that does not fit;
    // GridHint has the last word. Each later source replaces the earlier one.
    info.HintColor = m_grid->HintColor;
    const tk::TGridCoord c = m_grid->MouseCoord(info.CursorPos.x(), info.CursorPos.y());
    if (c.X < 0 || c.Y < 0)
        return false;
    // Texts come from the base cell, so a merged cell shows its shared text, while sizes and the
    // hint's position use the cell under the pointer.
    const QPoint base = m_grid->BaseCell(c.X, c.Y);
    // The cell is recorded before any text is found, so PointerAt can hide the hint window when
    // the pointer leaves it.
    m_hintCell = QPoint(c.X, c.Y);
    const QRect cell = m_grid->CellRect(c.X, c.Y);

    if (m_grid->AnchorHint) {
        const QString text = m_grid->DisplayText(c.X, c.Y);
        if (text.contains(QLatin1Char('<'))) {
            minihtml::TMiniHTMLInput in;
            in.Text = text;
            in.Rect = cell.adjusted(m_grid->CellMarginX(), m_grid->CellMarginY(), -m_grid->CellMarginX(), 0);
            in.X = info.CursorPos.x();
            in.Y = info.CursorPos.y();
            in.HitTest = true;
            in.Font = m_grid->font();
            in.Window = m_grid;
            minihtml::TMiniHTMLResult out;
            if (minihtml::DrawMiniHTML(nullptr, in, out) && !out.AnchorValue.isEmpty()) {
                // The anchor's title is preferred, and its value is used when it has no title.
                QString anchor = out.AnchorTitle.isEmpty() ? out.AnchorValue : out.AnchorTitle;
                if (OnAnchorHint)
                    OnAnchorHint(m_grid, c.Y, c.X, anchor);
                info.HintStr = anchor;
            }
        }
    }

    QString comment;
    QPoint pos;
    if (m_grid->GetComment(c.X, c.Y, comment)) {
        info.HintStr = comment;
        // A comment opens at the cell's top-right corner. Otherwise the hint goes 6 pixels below
        // the cell: a cell from y = 0 to 19 puts it at y = 26.
        pos = cell.topRight();
    } else {
        pos = QPoint(cell.left(), cell.bottom() + 1 + 6);
    }

    // Only cells outside every fixed band count. With 1 fixed column, 10 columns and 1 fixed right
    // column, those are columns 1 to 8.
    const bool normal = c.X >= m_grid->FixedCols() && c.Y >= m_grid->FixedRows()
                        && c.X < m_grid->ColCount() - m_grid->FixedRightCols()
                        && c.Y < m_grid->RowCount() - m_grid->FixedFooters();
    if (m_grid->HintShowCells && normal) {
        info.HintStr = cellHintText(base.x(), base.y());
        pos.setY(cell.top());
    }
    if (m_grid->HintShowLargeText) {
        const QSize extent = cellTextExtent(base.x(), base.y());
        // With a margin of 2, a 120-pixel text in a 64-pixel column (124 > 64) shows its whole
        // text as the hint, level with the cell's top.
        if (extent.width() + 2 * m_grid->CellMarginX() > m_grid->ColWidths(c.X)
            || extent.height() + 2 * m_grid->CellMarginY() > m_grid->RowHeights(c.Y)) {
            info.HintStr = cellHintText(base.x(), base.y());
            pos.setY(cell.top());
        }
    }
    // The floating footer's row is drawn blank; the footer asks for its own hints.
    if (!(m_grid->LastRowIsFooter() && c.Y == m_grid->RowCount() - 1))
        m_grid->GridHint(c.X, c.Y, info.HintStr);
    // Positions are in viewport coordinates until here; the hint window is placed in screen
    // coordinates.
    info.HintPos = m_grid->viewport()->mapToGlobal(pos);
    return true;
}

void TGridHints::ShowCellHint(const QPoint& viewportPos)
{
    THintInfo info;
    info.CursorPos = viewportPos;
    // The grid's tool tip is the starting hint and stays when no later source replaces it.
    info.HintStr = m_grid->toolTip();
    // An empty string, or a point outside the cells, hides the window instead of showing an empty
    // hint.
    if (!GetCellHintInfo(info) || info.HintStr.isEmpty()) {
        m_hintWindow->hide();
        return;
    }
    m_hintWindow->SetHtml(m_grid->HTMLHint);
    m_hintWindow->SetColor(info.HintColor);
    // The 1×1 rectangle carries only the top-left corner; ActivateHint sizes the window from the
    // text.
    m_hintWindow->ActivateHint(QRect(info.HintPos, QSize(1, 1)), info.HintStr);
}

bool TGridHints::pointerStillInside() const
{
    // This matters only while a hint or balloon is visible; otherwise every leave counts as a real
    // one.
    const bool shown = m_hintWindow->isVisible() || (m_balloonWindow && m_balloonWindow->isVisible());
    QWidget* viewport = m_grid->viewport();
    // The cursor's global position is mapped into the viewport, so a hint window covering the
    // pointer does not count as leaving.
    return shown && m_grid->isVisible() && viewport->rect().contains(viewport->mapFromGlobal(QCursor::pos()));
}

bool TGridHints::GuardedEventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_grid->viewport())
        return false;
    // No hints while the middle button pans the grid.
    if (m_grid->Panning())
        return event->type() == QEvent::ToolTip;
    switch (event->type()) {
    case QEvent::ToolTip:
        // The ToolTip event is consumed whether balloons are on or off, and only with balloons off
        // does it show the cell hint. While panning it is consumed without a hint.
        if (!m_balloon->Enable()) {
            ShowCellHint(static_cast<QHelpEvent*>(event)->pos());
            return true;
        }
        return true;
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const tk::TGridCoord c = m_grid->MouseCoord(pos.x(), pos.y());
        // The balloon's cell is read before PointerAt, which resets it when the pointer has moved
        // elsewhere.
        const QPoint before = m_balloonCell;
        m_lastPointer = pos;
        PointerAt(c.X, c.Y);
        // The timer restarts only on entering a cell other than the balloon's, so moving within
        // one cell neither delays nor repeats its balloon.
        if (m_balloon->Enable() && m_balloonWindow && QPoint(c.X, c.Y) != before && c.X >= 0 && c.Y >= 0) {
            // Between neighbouring cells the next balloon comes after the shorter reshow delay.
            const bool reshow = m_sinceHidden.isValid() && m_sinceHidden.elapsed() < m_balloon->EffectiveAutoHideDelay();
            m_initialTimer.start(reshow ? m_balloon->EffectiveReshowDelay() : m_balloon->EffectiveInitialDelay());
        }
        break;
    }
    case QEvent::Leave:
        // A hint window shown under the pointer may be reported as the pointer leaving (by the
        // window system, or by the toolkit for a window shown under the pointer): the pointer has
        // left only when it is outside the grid.
        if (pointerStillInside())
            break;
        // A real leave hides both windows and cancels a pending balloon.
        PointerAt(-1, -1);
        m_initialTimer.stop();
        break;
    default:
        break;
    }
    // Every event other than ToolTip still reaches the viewport.
    return false;
}

TBalloonSettings* TZedEzeravIvur::Balloon() { return GridBalloon(this); }

TGridHints* GridHints(TZedEzeravIvur* grid)
{
    // The handler is found by the name its constructor sets, among the grid's direct children, so
    // repeated calls return the same handler. The first call creates it.
    if (auto* h = grid->findChild<TGridHints*>(QStringLiteral("GridHints"), Qt::FindDirectChildrenOnly))
        return h;
    return new TGridHints(grid);
}

} // namespace grid
