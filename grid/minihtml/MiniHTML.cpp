// The mini-HTML renderer: one walk over the text by index, a measuring pass and a drawing pass per
// line, all state kept in the call.
#include "grid/minihtml/MiniHTML.h"

#include "grid/pictures/Pictures.h"
#include "platform/graphics/VisualStyles.h"
#include "platform/grid/DrawUtils.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPaintDevice>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace minihtml {

namespace {
// Process-wide switch read through ThemedControlsPossible; run() uses themed drawing only when
// this is true, a window is given and visualstyles reports an active theme.
bool g_themedControlsPossible = false;

// Upper bound for pixel values read from tags: IMG WIDTH and HEIGHT, the X of an IN tag, P INDENT
// and control widths. clampPixels also floors at 0, so -5 becomes 0 and 20000 becomes 16384.
constexpr int kMaxPixels = 16384;
// Range of point sizes a FONT SIZE attribute may set; values outside it are clamped before
// setPointSize.
constexpr int kMinPoints = 1;
constexpr int kMaxPoints = 1000;

int clampPixels(int v) { return std::clamp(v, 0, kMaxPixels); }

// Case-insensitive prefix test used to recognise the IDX:, SSYS: and LSYS: image sources.
bool startsWithNoCase(QStringView s, QLatin1StringView prefix) { return s.startsWith(prefix, Qt::CaseInsensitive); }

// The classic look: Qt's "Windows" style, made once and kept for the process.
QStyle* classicStyle()
{
    // Created lazily and only once a QApplication exists, then kept for the process. Without a GUI
    // application it returns null, and drawPart then draws nothing for the classic look.
    static QStyle* style = nullptr;
    if (!style && qobject_cast<QApplication*>(QCoreApplication::instance()))
        style = QStyleFactory::create(QStringLiteral("Windows"));
    return style;
}

// Null when the process has no QApplication; DrawSystemIcon then falls back to an empty icon.
QStyle* appStyle()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
}

// A font paired with its metrics for the painter's device. gh (the line spacing) is the height
// used for a line of this font, and blank (the width of one space) is taken off a line's measured
// width when the line ends in a blank.
struct FontInfo {
    FontInfo(const QFont& f, const QPaintDevice* device)
        : font(f), fm(f, device), gh(fm.lineSpacing()), blank(fm.horizontalAdvance(QLatin1Char(' '))) {}
    QFont font;
    QFontMetrics fm;
    int gh;
    int blank;
};

// Horizontal placement of a line inside the rectangle, set by P ALIGN and applied in run() after
// measuring.
enum class Align { Left, Right, Center };

// The render state a line starts from; both passes of a line start from the same copy.
struct State {
    QFont font;
    TColor fontColor = gfx::clWindowText;
    TColor brush = gfx::clNone;   // clNone: clear brush
    // linkOpen is set between A and /A; linkHasHref is set only when the A tag carried an HREF,
    // and only then does text under the point count as a link hit.
    bool linkOpen = false;
    bool linkHasHref = false;
    bool linkDecorated = false;
    QString href;
    QString title;
    // The brush and font colour in force before a decorated link replaced them with the hover
    // colours; /A puts them back.
    TColor linkSavedBrush = gfx::clNone;
    TColor linkSavedFont = gfx::clNone;
    // Where the open link started (x, line top, line index). /A uses them to build HoverRect;
    // linkStartLine stays -1 until a link opens.
    int linkStartX = 0;
    int linkStartTop = 0;
    int linkStartLine = -1;
    // Focus rectangle of the link numbered m_in.FocusLink. focusFromLineLeft makes a focus that
    // spills over a line break restart at the next line's left edge.
    bool focusOpen = false;
    bool focusFromLineLeft = false;
    int focusStartX = 0;
    bool hidden = false;
    bool shadow = false;
    bool sub = false;
    bool sup = false;
    bool wavy = false;
    // parBg is set by P BGCOLOR and lasts until /P; while it is set, each drawn line is first
    // filled across the whole rectangle width.
    bool parBg = false;
    int listLevel = 0;
    Align align = Align::Left;
    int indent = 0;
    // Number of A tags opened so far. After the increment, a link's zero-based index is
    // linkCounter - 1, which is what FocusLink is compared against.
    int linkCounter = 0;
    int imageCounter = 0;
    // Colours saved by FONT BGCOLOR, HI and P BGCOLOR, restored by /FONT, /HI and /P.
    TColor fontBgSaved = gfx::clNone;
    TColor hiSavedBrush = gfx::clNone;
    TColor hiSavedFont = gfx::clNone;
    TColor parSavedBrush = gfx::clNone;
    bool rotated = false;
    int angle = 0;
};

// One output line. start and end index m_text (not m_in.Text). The measuring pass fills in end,
// width and height, and the drawing pass replays exactly start..end.
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;        // one past the line's source
    int index = 0;
    int left = 0;             // the line's left edge
    int right = 0;            // the rectangle's right edge (exclusive)
    int top = 0;
    int width = 0;
    int height = 0;
    // subExtra and supExtra are room added under or over the line for SUB and SUP text, a quarter
    // of the font's line spacing. baseShift raises the text baseline when an image is aligned TOP
    // or MIDDLE.
    int subExtra = 0;
    int supExtra = 0;
    int baseShift = 0;
    bool dropRest = false;    // the rest of the text is not shown
    int bottom() const { return top + height + subExtra + supExtra; }
};

class Renderer {
public:
    // The palette comes from in.Palette, else from the window, else from the application. Without
    // a device the resolution defaults to 96 dpi. Hit tests and MeasureOnly calls run both passes
    // but never paint.
    Renderer(QPainter* painter, const TMiniHTMLInput& in, TMiniHTMLResult& out)
        : m_p(painter), m_in(in), m_out(out),
          m_device(painter ? painter->device() : nullptr),
          m_palette(in.Palette ? *in.Palette : in.Window ? in.Window->palette() : QGuiApplication::palette()),
          m_dpi(m_device ? m_device->logicalDpiX() : 96),
          m_paint(painter && !in.HitTest && !in.MeasureOnly) {}

    void run();

private:
    const FontInfo& metrics(const QFont& font);
    void processLine(bool measuring, State& st, Line& ln);
    void applyTag(bool measuring, State& st, Line& ln, QStringView tag, int& width, bool& ended, int& liCount,
                  bool& endUnconsumed, qsizetype lineStart, qsizetype pos);
    void drawPiece(const QString& piece, int x, int w, const State& st, const Line& ln, const FontInfo& fi);
    void image(bool measuring, State& st, Line& ln, QStringView attrs, int& width, bool& endUnconsumed, bool canEnd);
    void control(bool measuring, State& st, Line& ln, QStringView attrs, int& width, bool& endUnconsumed,
                 bool canEnd);
    void drawControl(const QString& type, const QString& value, int left, int w, const Line& ln);
    void drawPart(const QString& cls, int part, int state, const QRect& rect, int classicKind, bool on);
    pictures::THTMLPicture* findPicture(const QString& source);
    void fill(const QRect& r, TColor c);
    void drawFocus(int x1, int x2, const State& st, const Line& ln);
    QColor color(TColor c) const { return gfx::ToQColor(c, &m_palette); }
    // Scales a 96-dpi pixel value to the device, e.g. 16 at 144 dpi gives 16 * 144 / 96 = 24.
    int scaled(int v) const { return v * m_dpi / 96; }
    QString attr(QStringView attrs, const char16_t* name, bool* found = nullptr) const
    {
        return TagAttribute(attrs, QStringView(name), found);
    }
    TColor parseColor(const QString& value) const
    {
        // A value starting with "#" is read as hex after upper-casing; anything else is looked up
        // as a colour name.
        return value.startsWith(QLatin1Char('#')) ? HexToColor(value.toUpper()) : ColorNameToColor(value);
    }

    QPainter* m_p;
    const TMiniHTMLInput& m_in;
    TMiniHTMLResult& m_out;
    const QPaintDevice* m_device;
    QPalette m_palette;
    int m_dpi;
    bool m_paint;
    QString m_text;
    // Caches one indexOf('<') result. It is reused while the scan position lies between
    // m_nextLtFrom and m_nextLt, so a long text run is not searched again for every word.
    qsizetype m_nextLt = -1;          // the first "<" at or after m_nextLtFrom
    qsizetype m_nextLtFrom = 0;
    // Filled by the measuring pass of a line and consumed in order by its drawing pass;
    // m_nextPiece is the read position.
    std::vector<int> m_pieceWidths;   // of the measured line's pieces, for its drawing pass
    size_t m_nextPiece = 0;
    // The font and pen last set on the painter, so that unchanged values are not set again. Code
    // that changes the pen by other means resets m_painterPen to clNone to force the next text
    // draw to set it.
    const FontInfo* m_painterFont = nullptr;
    TColor m_painterPen = gfx::clNone;
    // Counter value of the link (or image) found under the point; /A compares against it to report
    // HoverRect and HoverLinkIndex.
    int m_hoveredLink = -1;           // the link whose text lies under the point
    int m_hoveredImage = -1;
    // Per-line hit flags, cleared before each drawing pass; run() turns them into out.Hit.
    bool m_lineLinkHit = false;
    bool m_lineControlHit = false;
    bool m_themed = false;
};

// Linear search over at most 32 cached entries keyed by font and device dpi (-1 without a device).
// When the cache is full the oldest entry is dropped. Each FontInfo sits in a unique_ptr, so its
// address does not move when the vector grows.
const FontInfo& Renderer::metrics(const QFont& font)
{
    // Metrics outlive the call: cells are painted one after another with the same few fonts.
    // The cache belongs to the painting thread and is keyed by the device's resolution.
    struct Cached {
        std::unique_ptr<FontInfo> info;
        int dpiX;
        int dpiY;
    };
    thread_local std::vector<Cached> cache;
    const int dpiX = m_device ? m_device->logicalDpiX() : -1;
    const int dpiY = m_device ? m_device->logicalDpiY() : -1;
    for (const Cached& c : cache) {
        if (c.dpiX == dpiX && c.dpiY == dpiY && c.info->font == font)
            return *c.info;
    }
    if (cache.size() >= 32)
        cache.erase(cache.begin());
    cache.push_back({std::make_unique<FontInfo>(font, m_device), dpiX, dpiY});
    return *cache.back().info;
}

void Renderer::fill(const QRect& r, TColor c)
{
    // Does nothing in hit-test or measure-only runs, for a clear brush (clNone) or for an empty
    // rectangle.
    if (m_paint && c != gfx::clNone && !r.isEmpty())
        m_p->fillRect(r, color(c));
}

// Lays the text out line by line: each line is measured first to find where it ends and how wide
// it is, then aligned, then drawn. Layout stops at the end of the text, at a dropped rest, or when
// the next line would pass the rectangle's bottom. The painter's state is saved and restored
// around the whole run.
void Renderer::run()
{
    if (m_p)
        m_p->save();
    m_themed = ThemedControlsPossible() && m_in.Window && visualstyles::IsThemeActive();
    // All positions below index this converted text, not m_in.Text.
    m_text = LineBreaksToBR(UnwrapFieldMarks(m_in.Text), true);

    State st;
    st.font = m_in.Font;
    st.fontColor = m_in.FontColor;
    // A stray /HI restores hiSavedFont, so it starts out as the input font colour.
    st.hiSavedFont = m_in.FontColor;   // a stray </HI> goes back to the starting colours
    const QRect& r = m_in.Rect;
    // Text starts one pixel inside the rectangle's left edge.
    const int workLeft = r.x() + 1;
    const int right = r.x() + r.width();
    const int bottom = r.y() + r.height();
    int top = r.y();
    qsizetype pos = 0;
    const qsizetype n = m_text.size();
    while (pos < n) {
        // Both passes start from this copy. The state left after drawing (or after measuring, in
        // measure-only runs) becomes the next line's starting state.
        const State lineStart = st;
        const int gh = metrics(lineStart.font).gh;
        Line ln;
        ln.start = pos;
        ln.index = m_out.Lines;
        ln.top = top;
        ln.left = workLeft + st.indent;
        ln.right = right;
        State measured = lineStart;
        processLine(true, measured, ln);

        // Example: rectangle x=10 and width 190 give workLeft 11 and right 200. A 50-pixel line
        // aligned right starts at 150; centred, free is 139 and the line starts at 11 + 69 = 80. A
        // line wider than the area stays at workLeft.
        int left = workLeft;
        if (measured.align == Align::Right) {
            if (right - ln.width > workLeft)
                left = right - ln.width;
        } else if (measured.align == Align::Center) {
            const int free = right - workLeft - ln.width;
            if (free > 0)
                left = workLeft + free / 2;
        }
        // The indent is added after alignment, using the state left by measuring, so an INDENT set
        // within this line already moves it.
        ln.left = left + measured.indent;

        if (!m_in.MeasureOnly) {
            State drawn = lineStart;
            m_lineLinkHit = false;
            m_lineControlHit = false;
            processLine(false, drawn, ln);
            const int textBottom = ln.bottom() - ln.baseShift;
            // A link hit only counts when Y lies in the last gh pixels above the text bottom; a
            // control or image hit counts on its own.
            if ((m_lineLinkHit && m_in.Y > textBottom - gh && m_in.Y < textBottom) || m_lineControlHit)
                m_out.Hit = true;
            st = drawn;
        } else {
            st = measured;
        }
        // ExtentX is the widest measured line without its trailing blank; ExtentY sums every
        // line's height including its sub/superscript room.
        m_out.ExtentX = std::max(m_out.ExtentX, ln.width);
        const int h = ln.height + ln.subExtra + ln.supExtra;
        top += h;
        m_out.ExtentY += h;
        ++m_out.Lines;
        pos = ln.end;
        if (ln.dropRest)
            break;
        // Only whole lines are drawn; the first one always is.
        if (!m_in.MeasureOnly && top + gh > bottom)
            break;
    }
    // Empty text still reports the height of one line in the input font.
    if (m_out.Lines == 0)
        m_out.ExtentY = metrics(m_in.Font).gh;
    if (m_p)
        m_p->restore();
}

// Measuring scans from ln.start towards the end of the text, cutting pieces at '<' (and after a
// blank when wrapping), until a piece does not fit or a tag ends the line; it records ln.end, the
// width, the height and each piece's width. Drawing replays ln.start..ln.end with the same cuts
// and paints at the measured widths.
void Renderer::processLine(bool measuring, State& st, Line& ln)
{
    const qsizetype n = m_text.size();
    const qsizetype stop = measuring ? n : ln.end;
    qsizetype pos = ln.start;
    int width = 0;
    int trailingBlank = 0;
    bool endsBlank = false;
    bool ended = false;
    int liCount = 0;
    if (measuring) {
        m_pieceWidths.clear();
        // A line is at least as tall as the starting font's line spacing, even when it holds only
        // tags.
        ln.height = metrics(st.font).gh;
        ln.subExtra = ln.supExtra = ln.baseShift = 0;
    } else {
        m_nextPiece = 0;
        // A paragraph background carried over from an earlier line is filled across the full
        // rectangle width before any text is drawn on this line.
        if (st.parBg)
            fill(QRect(m_in.Rect.x(), ln.top, m_in.Rect.width(), ln.bottom() - ln.top), st.brush);
        // A focus rectangle carried over from the previous line restarts at this line's left edge.
        if (st.focusOpen && st.focusFromLineLeft)
            st.focusStartX = ln.left;
    }
    const int avail = ln.right - ln.left;

    while (pos < stop && !ended) {
        if (m_text[pos] != QLatin1Char('<')) {
            // The cached '<' position is recomputed when the scan has passed it or starts before
            // the place it was searched from; -1 (none found) is stored as n.
            if (m_nextLt < pos || pos < m_nextLtFrom) {
                m_nextLtFrom = pos;
                m_nextLt = m_text.indexOf(QLatin1Char('<'), pos);
                if (m_nextLt < 0)
                    m_nextLt = n;
            }
            // With word wrap a piece ends just after its first blank. For example, "ab cd<" from 0
            // gives the pieces "ab " and then "cd".
            qsizetype e = std::min(m_nextLt, stop);
            if (m_in.WordWrap) {
                const qsizetype blank = QStringView(m_text).mid(pos, e - pos).indexOf(QLatin1Char(' '));
                if (blank >= 0)
                    e = pos + blank + 1;
            }
            const QStringView raw = QStringView(m_text).mid(pos, e - pos);
            // Entities are decoded only when the piece contains '&'.
            const QString piece = raw.contains(QLatin1Char('&')) ? DecodeEntities(raw) : raw.toString();
            // Hidden text (inside Z) still goes into VisibleText while measuring but takes no
            // width and is never drawn.
            if (st.hidden) {
                if (measuring)
                    m_out.VisibleText += piece;
                pos = e;
                continue;
            }
            const FontInfo& fi = metrics(st.font);
            // Both passes cut the same pieces: the drawing pass takes the measured widths.
            const int w = !measuring && m_nextPiece < m_pieceWidths.size() ? m_pieceWidths[m_nextPiece++]
                                                                           : fi.fm.horizontalAdvance(piece);
            // The line start counts as first, as does a point where nothing has taken width yet.
            if (measuring) {
                const bool first = pos == ln.start || width == 0;
                // A piece fits if it stays under avail, if it is at least avail wide on its own
                // (wrapping would not help), or if the previous piece did not end in a blank (no
                // break point). Example: avail 100, width 80, w 30 after "ab " does not fit.
                const bool fits = width + w < avail || w >= avail || !endsBlank;
                // pos > ln.start keeps at least one piece on every line; otherwise the piece is
                // left for the next line.
                if (m_in.WordWrap && !fits && pos > ln.start) {
                    ended = true;   // the piece starts the next line
                    break;
                }
                if (st.sub)
                    ln.subExtra = std::max(ln.subExtra, fi.gh / 4);
                if (st.sup)
                    ln.supExtra = std::max(ln.supExtra, fi.gh / 4);
                ln.height = std::max(ln.height, fi.gh);
                m_out.VisibleText += piece;
                m_pieceWidths.push_back(w);
                width += w;
                endsBlank = piece.endsWith(QLatin1Char(' '));
                trailingBlank = endsBlank ? fi.blank : 0;
                pos = e;
                // Without word wrap an overflowing piece is still placed, unless it is the first,
                // and then the rest of the text is dropped; drawPiece elides it at the right edge.
                if (!m_in.WordWrap && !fits && !first) {
                    ln.dropRest = true;
                    ended = true;
                }
            } else {
                const int x = ln.left + width;
                // The pointer test for a link spans the piece's full width and the whole line
                // height; run() narrows it vertically afterwards.
                if (st.linkOpen && st.linkHasHref && m_in.X >= x && m_in.X <= x + w && m_in.Y >= ln.top
                    && m_in.Y < ln.bottom()) {
                    m_lineLinkHit = true;
                    m_out.AnchorValue = st.href;
                    m_out.AnchorTitle = st.title;
                    m_hoveredLink = st.linkCounter;
                }
                // Reports the HREF of the link whose zero-based index is FocusLink, for every
                // piece drawn inside it.
                if (st.linkOpen && st.linkCounter - 1 == m_in.FocusLink)
                    m_out.FocusAnchor = st.href;
                if (m_paint)
                    drawPiece(piece, x, w, st, ln, fi);
                width += w;
                pos = e;
            }
            continue;
        }
        // A tag: from "<" to the first ">" after it; without one the text ends here.
        const qsizetype gt = m_text.indexOf(QLatin1Char('>'), pos + 1);
        // An unclosed '<' ends the text: nothing after it is shown.
        if (gt < 0 || gt >= n) {
            pos = n;
            ln.dropRest = true;
            break;
        }
        bool endUnconsumed = false;
        applyTag(measuring, st, ln, QStringView(m_text).mid(pos + 1, gt - pos - 1), width, ended, liCount,
                 endUnconsumed, ln.start, pos);
        // The tag belongs to the next line: pos stays on its '<', so the next line starts with it.
        if (endUnconsumed)
            break;
        pos = gt + 1;
    }
    if (measuring) {
        ln.end = pos;
        // The trailing blank is left out of the width so that alignment ignores it, e.g. "ab " 30
        // wide with a 5-pixel space measures 25.
        ln.width = std::max(0, width - (endsBlank ? trailingBlank : 0));
    } else if (st.focusOpen && st.linkCounter - 1 == m_in.FocusLink) {
        // The focused link goes on: its rectangle so far, the rest from the next line's left.
        drawFocus(st.focusStartX, ln.left + width, st, ln);
        // The next line's drawing pass restarts the focus rectangle at that line's left edge.
        st.focusFromLineLeft = true;
    }
}

// Dispatches on the upper-cased first one or two characters of the tag, so distinct tags sharing
// them (B, BR, BLINK, BODY) are told apart by length or by the second letter. Closing tags use the
// letter after '/'.
void Renderer::applyTag(bool measuring, State& st, Line& ln, QStringView tag, int& width, bool& ended,
                        int& liCount, bool& endUnconsumed, qsizetype lineStart, qsizetype pos)
{
    if (tag.isEmpty())
        return;
    // Past the end of the tag this yields a null QChar, so short tags compare unequal to every
    // letter.
    const auto up = [&](qsizetype i) { return i < tag.size() ? tag[i].toUpper() : QChar(); };
    const QChar c1 = up(0);
    const QChar c2 = up(1);
    const bool canEnd = pos > lineStart;   // a line always takes at least one item
    // The attributes follow the tag's name.
    qsizetype nameEnd = 0;
    // The name ends at the first space or tab; everything after it is handed to the attribute
    // lookups.
    while (nameEnd < tag.size() && tag[nameEnd] != QLatin1Char(' ') && tag[nameEnd] != QLatin1Char('\t'))
        ++nameEnd;
    const QStringView attrs = tag.mid(nameEnd);
    const int x = ln.left + width;

    if (c1 == QLatin1Char('/')) {
        const QChar c3 = up(2);
        // True for a two-character closing tag such as "/B" or "/U".
        const bool short3 = tag.size() == 2;
        switch (c2.unicode()) {
        case u'A':
            // The decoration is undone only in the drawing pass, the only pass that applied it.
            if (st.linkDecorated && !measuring) {
                st.font.setUnderline(false);
                if (m_in.HoverColor != gfx::clNone)
                    st.brush = st.linkSavedBrush;
                if (m_in.HoverFontColor != gfx::clNone)
                    st.fontColor = st.linkSavedFont;
            }
            // Unless the row is selected, /A goes back to the input font colour, whatever colour
            // was in force before the link.
            if (!m_in.Selected)
                st.fontColor = m_in.FontColor;
            // The hover rectangle runs from the link's start point when it began on this line,
            // otherwise from this line's top-left, to the current x and the line's bottom.
            if (!measuring && st.linkOpen && m_hoveredLink == st.linkCounter) {
                const QPoint from = st.linkStartLine == ln.index ? QPoint(st.linkStartX, st.linkStartTop)
                                                                  : QPoint(ln.left, ln.top);
                m_out.HoverRect = QRect(from.x(), from.y(), x - from.x(), ln.bottom() - from.y());
                m_out.HoverLinkIndex = st.linkCounter;
            }
            // The focus rectangle for the focused link ends at the current x and is closed.
            if (!measuring && st.focusOpen && st.linkCounter - 1 == m_in.FocusLink) {
                drawFocus(st.focusStartX, x, st, ln);
                st.focusOpen = false;
            }
            st.linkOpen = false;
            st.linkHasHref = false;
            st.linkDecorated = false;
            break;
        case u'B':
            // /B turns bold off; any longer /B... tag resets the font colour instead.
            if (short3)
                st.font.setBold(false);
            else
                st.fontColor = m_in.FontColor;   // </BLINK>, </BODY>
            break;
        case u'E': st.wavy = false; break;
        // /FONT restores the input family and size, using the point size when the input font has
        // one and its pixel size otherwise.
        case u'F':
            st.font.setFamily(m_in.Font.family());
            if (m_in.Font.pointSizeF() > 0)
                st.font.setPointSizeF(m_in.Font.pointSizeF());
            else
                st.font.setPixelSize(m_in.Font.pixelSize());
            if (!m_in.Selected) {
                st.fontColor = m_in.FontColor;
                st.brush = st.fontBgSaved;
            }
            break;
        // /HI restores the colours saved by the last HI.
        case u'H':
            st.fontColor = st.hiSavedFont;
            st.brush = st.hiSavedBrush;
            break;
        case u'I': st.font.setItalic(false); break;
        // /L... and /P end the current line.
        case u'L': ended = true; break;
        case u'P':
            ended = true;
            if (st.parBg)
                st.brush = st.parSavedBrush;
            st.parBg = false;
            break;
        case u'R': st.rotated = false; break;
        // Both /SUB and /SUP clear both flags; /SH... clears the shadow; any other /S tag turns
        // strike-out off.
        case u'S':
            if (c3 == QLatin1Char('U')) {
                st.sub = false;
                st.sup = false;
            } else if (c3 == QLatin1Char('H')) {
                st.shadow = false;
            } else {
                st.font.setStrikeOut(false);
            }
            break;
        // A longer /U tag closes one list level, or turns underline off when no list is open.
        case u'U':
            if (short3)
                st.font.setUnderline(false);
            else if (st.listLevel > 0)
                --st.listLevel;
            else
                st.font.setUnderline(false);
            break;
        case u'Z': st.hidden = false; break;
        default: break;
        }
        return;
    }

    const bool short2 = tag.size() == 1;
    switch (c1.unicode()) {
    case u'A': {
        // The link whose zero-based index is FocusLink starts the focus rectangle at the current
        // x.
        if (st.linkCounter == m_in.FocusLink) {
            st.focusOpen = true;
            st.focusFromLineLeft = false;
            st.focusStartX = x;
        }
        ++st.linkCounter;
        // Counted only while measuring, so each link is counted once.
        if (measuring)
            ++m_out.LinkCount;
        bool has = false;
        st.href = attr(attrs, u"HREF", &has);
        st.linkHasHref = has;
        st.title = attr(attrs, u"TITLE");
        st.linkOpen = true;
        // With hovering disabled every link is underlined; otherwise only the link numbered
        // HoverLink (one-based, after the increment) is decorated.
        const bool decorated = !m_in.HoverEnabled || st.linkCounter == m_in.HoverLink;
        st.linkDecorated = decorated;
        if (decorated && !measuring) {
            st.font.setUnderline(true);
            if (m_in.HoverColor != gfx::clNone) {
                st.linkSavedBrush = st.brush;
                st.brush = m_in.HoverColor;
            }
            if (m_in.HoverFontColor != gfx::clNone) {
                st.linkSavedFont = st.fontColor;
                st.fontColor = m_in.HoverFontColor;
            }
        }
        // Links take URLColor unless the row is selected or this link is the hovered one with its
        // own hover font colour.
        const bool hoverColoured = m_in.HoverFontColor != gfx::clNone && m_in.HoverEnabled
                                   && st.linkCounter == m_in.HoverLink;
        if (!m_in.Selected && !hoverColoured)
            st.fontColor = m_in.URLColor;
        // Remembered for HoverRect when /A closes this link.
        st.linkStartX = x;
        st.linkStartTop = ln.top;
        st.linkStartLine = ln.index;
        break;
    }
    case u'B':
        // B is bold, BR ends the line, BLINK hides text in its off phase and BODY sets the
        // background.
        if (short2) {
            st.font.setBold(true);
        } else if (c2 == QLatin1Char('R')) {
            ended = true;
            if (measuring)
                m_out.VisibleText += QLatin1Char('\r');
        } else if (c2 == QLatin1Char('L')) {
            // In the blink-off phase the text takes BrushColor; drawPiece skips text whose colour
            // is clNone.
            if (!m_in.BlinkOn)
                st.fontColor = m_in.BrushColor;
        } else if (c2 == QLatin1Char('O')) {
            if (!measuring && m_paint) {
                bool has = false;
                const QString background = attr(attrs, u"BACKGROUND", &has);
                pictures::THTMLPicture* pic = has ? findPicture(background) : nullptr;
                // The background picture is drawn only when it has a positive size.
                if (pic && !pic->Empty() && pic->Width() > 0 && pic->Height() > 0) {
                    // Tiled from the rectangle's top-left; only tiles in the visible part are drawn.
                    QRect visible = m_in.Rect;
                    if (m_p->hasClipping())
                        visible &= m_p->clipBoundingRect().toAlignedRect();
                    // Device bounds are intersected only under an identity transform, where
                    // painter and device coordinates agree.
                    if (m_p->transform().isIdentity())
                        visible &= QRect(0, 0, m_device->width(), m_device->height());
                    if (!visible.isEmpty()) {
                        m_p->save();
                        m_p->setClipRect(m_in.Rect, Qt::IntersectClip);
                        const int tw = pic->Width();
                        const int th = pic->Height();
                        // Tiling starts at the first tile edge at or before the visible area,
                        // counted from the rectangle. Example: Rect.x 10, visible.x 75, tile width
                        // 32 gives (65 / 32) * 32 = 64, so x0 = 74.
                        const int x0 = m_in.Rect.x() + (visible.x() - m_in.Rect.x()) / tw * tw;
                        const int y0 = m_in.Rect.y() + (visible.y() - m_in.Rect.y()) / th * th;
                        for (int ty = y0; ty < visible.y() + visible.height(); ty += th)
                            for (int tx = x0; tx < visible.x() + visible.width(); tx += tw)
                                pic->DrawInto(*m_p, QRect(tx, ty, tw, th), false);
                        m_p->restore();
                    }
                }
            }
            bool has = false;
            const QString value = attr(attrs, u"BGCOLOR", &has);
            if (has) {
                TColor c = gfx::clNone;
                // BODY BGCOLOR is read as hex from the first '#' onwards, or as a colour name when
                // it contains "CL"; any other value is ignored.
                if (value.contains(QLatin1Char('#')))
                    c = HexToColor(value.mid(value.indexOf(QLatin1Char('#'))).toUpper());
                else if (value.contains(QLatin1String("CL"), Qt::CaseInsensitive))
                    c = ColorNameToColor(value);
                if (c != gfx::clNone) {
                    st.brush = c;
                    st.fontBgSaved = c;
                    // The brush becomes the body colour and, in the drawing pass, the whole
                    // rectangle is filled with it.
                    if (!measuring)
                        fill(m_in.Rect, c);
                }
            }
        }
        break;
    case u'C':
        control(measuring, st, ln, attrs, width, endUnconsumed, canEnd);
        break;
    case u'E': st.wavy = true; break;
    case u'F': {
        bool has = false;
        const QString face = attr(attrs, u"FACE", &has);
        // An empty FACE leaves the family unchanged.
        if (has && !face.isEmpty())
            st.font.setFamily(face);
        const QString fc = attr(attrs, u"COLOR", &has);
        if (has && !m_in.Selected)
            st.fontColor = parseColor(fc);
        const QString bg = attr(attrs, u"BGCOLOR", &has);
        if (has && !m_in.Selected) {
            // The brush in force before is kept for /FONT.
            st.fontBgSaved = st.brush;
            st.brush = parseColor(bg);
        }
        const QString size = attr(attrs, u"SIZE", &has);
        if (has) {
            // SIZE 1 to 5 selects 8, 10, 12, 14 or 16 points; any other number is taken as points
            // clamped to 1..1000, e.g. 3 gives 12 and 20 gives 20.
            int n = TextToIntLoose(size);
            static const int kSizes[] = {8, 10, 12, 14, 16};
            if (n >= 1 && n <= 5)
                n = kSizes[n - 1];
            st.font.setPointSize(std::clamp(n, kMinPoints, kMaxPoints));
        }
        break;
    }
    case u'H':
        // HI switches to the highlight colours and saves the old ones; HR ends the line and, when
        // painting, draws a black rule one pixel below it across the rectangle.
        if (c2 == QLatin1Char('I')) {
            st.hiSavedFont = st.fontColor;
            st.hiSavedBrush = st.brush;
            st.brush = gfx::clHighlight;
            st.fontColor = gfx::clHighlightText;
        } else if (c2 == QLatin1Char('R')) {
            ended = true;
            if (!measuring && m_paint) {
                const int y = ln.bottom() + 1;
                m_p->setPen(QPen(Qt::black, 1));
                m_p->drawLine(ln.left, y, ln.right, y);
                m_painterPen = gfx::clNone;
            }
        }
        break;
    case u'I':
        if (short2) {
            st.font.setItalic(true);
        } else if (c2 == QLatin1Char('N')) {
            // IN X moves the current position to at least X pixels from the line's left edge; it
            // never moves back.
            const int v = clampPixels(TextToIntLoose(attr(attrs, u"X")));
            if (v > width)
                width = v;
        } else if (c2 == QLatin1Char('M')) {
            image(measuring, st, ln, attrs, width, endUnconsumed, canEnd);
        }
        break;
    case u'L':
        ++liCount;
        // While measuring, a second LI in one line ends the line before it, unless it is the
        // line's first item.
        if (measuring && liCount > 1 && canEnd) {
            endUnconsumed = true;
            return;
        }
        // Each list level indents the item by 12 pixels; the bullet sits in the last 12 of them.
        width += st.listLevel * 12;
        if (!measuring && m_paint && st.listLevel > 0) {
            const FontInfo& fi = metrics(st.font);
            // Odd levels use a bullet character and even levels a letter o.
            const QString bullet = st.listLevel % 2 ? QStringLiteral("\u2022") : QStringLiteral("o");
            m_p->setFont(fi.font);
            m_painterFont = &fi;
            m_p->setPen(color(st.fontColor == gfx::clNone ? m_in.FontColor : st.fontColor));
            m_painterPen = gfx::clNone;
            m_p->drawText(QPoint(ln.left + width - 12, ln.bottom() - ln.subExtra - fi.fm.descent()), bullet);
        }
        break;
    case u'P': {
        bool has = false;
        // ALIGN is checked for RIGHT, then LEFT, then CENTER, so a value holding several words
        // ends with the last match.
        const QString align = attr(attrs, u"ALIGN", &has).toUpper();
        if (has) {
            if (align.contains(QLatin1String("RIGHT")))
                st.align = Align::Right;
            if (align.contains(QLatin1String("LEFT")))
                st.align = Align::Left;
            if (align.contains(QLatin1String("CENTER")))
                st.align = Align::Center;
        }
        const QString indent = attr(attrs, u"INDENT", &has);
        // INDENT is clamped to 0..16384 pixels.
        if (has)
            st.indent = clampPixels(TextToIntLoose(indent));
        const QString bg = attr(attrs, u"BGCOLOR", &has);
        if (has) {
            // An empty BGCOLOR gives a clear brush. The brush in force before the first P BGCOLOR
            // is kept, so a nested one still returns to it on /P.
            const TColor c = bg.isEmpty() ? gfx::clNone : parseColor(bg);
            if (!st.parBg)
                st.parSavedBrush = st.brush;
            st.brush = c;
            st.parBg = true;
            // Under the text that follows: what the line already shows stays on top.
            if (!measuring) {
                // Filled from the current x, or from the rectangle's left edge when nothing has
                // taken width yet, to the rectangle's right edge.
                const int from = width > 0 ? ln.left + width : m_in.Rect.x();
                fill(QRect(from, ln.top, m_in.Rect.x() + m_in.Rect.width() - from, ln.bottom() - ln.top), c);
            }
        }
        break;
    }
    case u'R':
        st.rotated = true;
        // The angle is reduced modulo 360; a negative value stays negative.
        st.angle = TextToIntLoose(attr(attrs, u"A")) % 360;
        break;
    case u'S':
        // SUB and SUP must match in full, so other S tags such as SPAN change nothing.
        if (short2)
            st.font.setStrikeOut(true);
        else if (c2 == QLatin1Char('H'))
            st.shadow = true;
        else if (tag.compare(QLatin1String("SUB"), Qt::CaseInsensitive) == 0)
            st.sub = true;
        else if (tag.compare(QLatin1String("SUP"), Qt::CaseInsensitive) == 0)
            st.sup = true;
        break;
    case u'U':
        if (short2) {
            st.font.setUnderline(true);
        } else {
            // UL opens a list level and ends the line.
            ++st.listLevel;
            ended = true;
        }
        break;
    case u'Z': st.hidden = true; break;
    default: break;
    }
}

void Renderer::drawPiece(const QString& piece, int x, int w, const State& st, const Line& ln, const FontInfo& fi)
{
    // Baseline bottom: the line bottom without the subscript room, raised by supExtra for SUP,
    // lowered by subExtra for SUB, and raised by baseShift. Example: top 0, height 16, subExtra 4
    // gives bottom() 20, plain text at 16 and SUB text at 20.
    int bottom = ln.bottom() - ln.subExtra;
    if (st.sup)
        bottom -= ln.supExtra;
    if (st.sub)
        bottom += ln.subExtra;
    bottom -= ln.baseShift;
    QString shown = piece;
    int shownWidth = w;
    // Without word wrap a piece crossing the right edge is elided to fit, and its background
    // covers only what is shown.
    if (!m_in.WordWrap && x + w > ln.right) {
        shown = fi.fm.elidedText(piece, Qt::ElideRight, std::max(0, ln.right - x));
        shownWidth = fi.fm.horizontalAdvance(shown);
    }
    if (shown.isEmpty())
        return;
    // The piece's background spans one line spacing above its bottom.
    if (st.brush != gfx::clNone)
        fill(QRect(x, bottom - fi.gh, shownWidth, fi.gh), st.brush);
    if (m_painterFont != &fi) {
        m_p->setFont(fi.font);
        m_painterFont = &fi;
    }
    const int baseline = bottom - fi.fm.descent();
    auto text = [&](int dx, int dy, TColor c) {
        if (c == gfx::clNone)
            return;   // no colour: invisible (blinking text on a clear brush)
        if (m_painterPen != c) {
            m_p->setPen(color(c));
            m_painterPen = c;
        }
        if (st.rotated && st.angle != 0) {
            m_p->save();
            m_p->translate(x + dx, baseline + dy);
            m_p->rotate(-st.angle);
            m_p->drawText(QPoint(0, 0), shown);
            m_p->restore();
        } else {
            m_p->drawText(QPoint(x + dx, baseline + dy), shown);
        }
    };
    // The shadow copy is drawn first, so the text lies on top of it.
    if (st.shadow)
        text(m_in.ShadowOffset, m_in.ShadowOffset, m_in.ShadowColor);
    text(0, 0, st.fontColor);
    if (st.wavy) {
        QPolygon zigzag;
        // The wavy underline alternates one pixel below and one above the bottom every 2 pixels.
        // It starts at an even x with a phase taken from x % 4, so pieces drawn side by side join
        // up.
        int px = x & ~1;
        bool low = px % 4 == 0;
        for (; px <= x + shownWidth; px += 2, low = !low)
            zigzag << QPoint(px, low ? bottom + 1 : bottom - 1);
        m_p->setPen(QPen(Qt::red, 1));
        // The pen is marked unknown so the next text draw sets its colour again.
        m_painterPen = gfx::clNone;
        m_p->drawPolyline(zigzag);
    }
}

pictures::THTMLPicture* Renderer::findPicture(const QString& source)
{
    // A source without ':' is a picture name in PictureContainer, and one with "://" is loaded
    // through PictureCache. Any other source with ':' gives no picture.
    if (source.isEmpty())
        return nullptr;
    if (!source.contains(QLatin1Char(':')))
        return m_in.PictureContainer ? m_in.PictureContainer->PictureByName(source) : nullptr;
    if (!source.contains(QLatin1String("://")) || !m_in.PictureCache)
        return nullptr;
    // On a miss the picture is loaded synchronously and stored under its source as the cache key,
    // so later cells reuse it.
    pictures::THTMLPicture* pic = m_in.PictureCache->FindCached(source);
    if (!pic) {
        pic = m_in.PictureCache->AddEmpty();
        pic->Asynchronous = false;
        pic->LoadFromSource(source);
        pic->CacheKey = source;
    }
    return pic;
}

void Renderer::image(bool measuring, State& st, Line& ln, QStringView attrs, int& width, bool& endUnconsumed,
                     bool canEnd)
{
    // Counts every IMG tag, found or not, so the numbers line up across both passes.
    ++st.imageCounter;
    QString src = attr(attrs, u"SRC");
    bool hasW = false;
    bool hasH = false;
    const int wAttr = clampPixels(TextToIntLoose(attr(attrs, u"WIDTH", &hasW)));
    const int hAttr = clampPixels(TextToIntLoose(attr(attrs, u"HEIGHT", &hasH)));
    // The WIDTH and HEIGHT attributes are used only when both are present and at least 1.
    const bool sized = hasW && hasH && wAttr >= 1 && hAttr >= 1;

    enum class Kind { None, List, Icon, Picture } kind = Kind::None;
    int index = -1;
    bool large = false;
    pictures::THTMLPicture* pic = nullptr;
    QSize size(0, 0);
    auto resolve = [&](const QString& source) {
        kind = Kind::None;
        size = QSize(0, 0);
        // IDX:n is an entry of the image list, SSYS:/LSYS: a small or large system icon, and
        // anything else a picture source.
        if (startsWithNoCase(source, QLatin1StringView("IDX:"))) {
            index = TextToIntLoose(QStringView(source).mid(4));
            if (m_in.Images && index >= 0 && index < m_in.Images->Count()) {
                kind = Kind::List;
                size = QSize(scaled(m_in.Images->Width()), scaled(m_in.Images->Height()));
            }
        } else if (startsWithNoCase(source, QLatin1StringView("SSYS:")) || startsWithNoCase(source, QLatin1StringView("LSYS:"))) {
            large = source[0].toUpper() == QLatin1Char('L');
            kind = Kind::Icon;
            // Called with draw=false only for its size (16 or 32), which is then scaled to the
            // device.
            const QSize s = DrawSystemIcon(nullptr, 0, 0, source.mid(5), large, false, false, 1.0);
            size = QSize(scaled(s.width()), scaled(s.height()));
        } else {
            pic = findPicture(source);
            // Only a non-empty, decoded picture is shown; otherwise the image takes no width.
            if (pic && !pic->Empty() && pic->Decoded()) {
                kind = Kind::Picture;
                size = sized ? QSize(wAttr, hAttr) : QSize(pic->FrameWidth(), pic->FrameHeight());
                size = QSize(scaled(size.width()), scaled(size.height()));
            }
        }
    };
    resolve(src);
    const int w = size.width();
    const int h = size.height();
    const int x = ln.left + width;
    if (measuring) {
        // An image moves to the next line when it overflows, is narrower than the line and is not
        // the line's first item.
        if (kind != Kind::None && width + w > ln.right - ln.left && w < ln.right - ln.left && canEnd) {
            endUnconsumed = true;
            return;
        }
        width += w;
        ln.height = std::max(ln.height, h);
        // TOP and MIDDLE raise the text baseline: with a 40-pixel image and gh 16, TOP gives 24
        // and MIDDLE 12. A later aligned image overwrites it.
        const QString align = attr(attrs, u"ALIGN").toUpper();
        const int gh = metrics(st.font).gh;
        if (align == QLatin1String("TOP"))
            ln.baseShift = ln.height - gh;
        else if (align == QLatin1String("MIDDLE"))
            ln.baseShift = (ln.height - gh) / 2;
        return;
    }
    if (kind == Kind::None)
        return;
    // Only a linked image is hit-tested, with strict bounds. Its ALT picture replaces it when
    // drawn, but the width advanced stays the first image's w.
    if (m_in.X > x && m_in.X < x + w && m_in.Y > ln.top && m_in.Y < ln.top + h && st.linkOpen && st.linkHasHref) {
        m_lineControlHit = true;
        m_out.AnchorValue = st.href;
        m_hoveredImage = st.imageCounter;
        bool hasAlt = false;
        const QString alt = attr(attrs, u"ALT", &hasAlt);
        if (hasAlt && !alt.isEmpty())
            resolve(alt);   // a hovered linked image shows its ALT picture
    }
    width += w;
    // An ALT source that resolves to nothing leaves kind None, so nothing is drawn.
    if (!m_paint || kind == Kind::None)
        return;
    switch (kind) {
    case Kind::List:
        // A stretched list image is drawn at the list size times ScaleFactor, e.g. 16 pixels at
        // 1.5 gives 24.
        if (m_in.ScaleImages) {
            const int sw = int(std::lround(m_in.Images->Width() * m_in.ScaleFactor));
            const int sh = int(std::lround(m_in.Images->Height() * m_in.ScaleFactor));
            StretchDrawBitmapDIB(*m_p, QRect(x, ln.top, sw, sh), m_in.Images->Image(index));
        } else {
            m_in.Images->Draw(*m_p, x, ln.top, index);
        }
        break;
    case Kind::Icon:
        DrawSystemIcon(m_p, x, ln.top, src.mid(5), large, true, m_in.ScaleImages, m_in.ScaleFactor);
        break;
    case Kind::Picture:
        if (sized) {
            pic->DrawInto(*m_p, QRect(x, ln.top, wAttr, hAttr), true);
        } else {
            const QPoint at(x + pic->FrameOffset().x(), ln.top + pic->FrameOffset().y());
            // A GIF with several frames has its frame area filled with BrushColor before the frame
            // is drawn.
            if (pic->GIFFrameCount() > 1)
                fill(QRect(at, QSize(pic->FrameWidth(), pic->FrameHeight())), m_in.BrushColor);
            pic->DrawInto(*m_p, QRect(at, QSize(pic->FrameWidth(), pic->FrameHeight())), false);
        }
        break;
    case Kind::None: break;
    }
}

void Renderer::control(bool measuring, State& st, Line& ln, QStringView attrs, int& width, bool& endUnconsumed,
                       bool canEnd)
{
    QString type, id, value, widthText, prop;
    // ParseControlTag splits the attributes into the control's type, id, value, width text and a
    // property.
    ParseControlTag(attrs.toString(), type, id, value, widthText, prop);
    const QString trimmed = widthText.trimmed();
    // A control without a numeric WIDTH is skipped.
    if (trimmed.isEmpty() || !trimmed[0].isDigit())
        return;
    // The width comes from the leading number and is clamped to 0..16384.
    int w = clampPixels(TextToIntLoose(trimmed));
    // Heights: one line spacing plus 6 by default, 25 for COMBO, 18 for BUTTON, and 16 by 16 for
    // CHECK and RADIO; then capped at the rectangle height minus 1, so a 20-pixel row gives a
    // 19-pixel combo.
    int h = metrics(st.font).gh + 6;
    if (type == QLatin1String("COMBO"))
        h = 25;
    else if (type == QLatin1String("BUTTON"))
        h = 18;
    else if (type == QLatin1String("CHECK") || type == QLatin1String("RADIO"))
        w = h = 16;
    // Never taller than the rectangle (a cell's row), its frame's bottom line included: drawn
    // there and found there.
    if (m_in.Rect.height() > 1)
        h = std::min(h, m_in.Rect.height() - 1);
    if (measuring) {
        // Controls move to the next line by the same rule as images.
        if (width + w > ln.right - ln.left && w < ln.right - ln.left && canEnd) {
            endUnconsumed = true;
            return;
        }
        width += w;
        ln.height = std::max(ln.height, h);
        return;
    }
    const int left = ln.left + width;
    const bool under = m_in.X > left && m_in.X < left + w && m_in.Y > ln.top && m_in.Y < ln.top + h;
    // A control is hit when it lies under the point, or in a hit test when its id equals ControlID
    // (preset in out by DrawMiniHTML).
    if (under || (m_in.HitTest && !m_in.ControlID.isEmpty() && id == m_in.ControlID)) {
        m_lineControlHit = true;
        // The AnchorValue "ctrl" tells callers that a control, not a link, was hit.
        m_out.AnchorValue = QStringLiteral("ctrl");
        m_out.ControlRect = QRect(left, ln.top, w, h);
        m_out.ControlValue = value;
        m_out.ControlID = id;
        m_out.ControlType = type;
    }
    if (m_paint)
        drawControl(type, value, left, w, ln);
    width += w;
}

void Renderer::drawPart(const QString& cls, int part, int state, const QRect& rect, int classicKind, bool on)
{
    // Themed drawing goes through visualstyles. If the theme class cannot be opened, or themes are
    // off, the classic style draws it instead.
    if (m_themed) {
        visualstyles::HTheme theme = visualstyles::OpenThemeData(m_in.Window, cls);
        if (theme) {
            visualstyles::DrawThemeBackground(theme, *m_p, part, state, rect);
            visualstyles::CloseThemeData(theme);
            return;
        }
    }
    QStyle* style = classicStyle();
    if (!style)
        return;
    QStyleOptionButton opt;
    opt.rect = rect;
    opt.palette = m_palette;
    opt.state = QStyle::State_Enabled;
    // classicKind picks the classic look: 0 push button, 1 check box, 2 radio button, and any
    // other value a drop-down button with an arrow.
    switch (classicKind) {
    case 0:   // push button
        opt.state |= on ? QStyle::State_Sunken : QStyle::State_Raised;
        style->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, m_p);
        break;
    case 1:   // check box
        opt.state |= on ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, m_p);
        break;
    case 2:   // radio button
        opt.state |= on ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &opt, m_p);
        break;
    default: { // drop-down button
        opt.state |= QStyle::State_Raised;
        style->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, m_p);
        QStyleOption arrow;
        arrow.rect = rect.adjusted(3, 3, -3, -3);
        arrow.palette = m_palette;
        arrow.state = QStyle::State_Enabled;
        style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, m_p);
        break;
    }
    }
}

void Renderer::drawControl(const QString& type, const QString& value, int left, int w, const Line& ln)
{
    // Controls are placed against the whole line's bottom and height, not the control's own
    // height.
    const int bottom = ln.bottom();
    const int h = ln.height;
    // A value of TRUE in any case marks a check box, radio button or pressed push button as on.
    const bool on = value.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
    // The cached font and pen are cleared because the drawing below sets both.
    m_painterPen = gfx::clNone;
    m_painterFont = nullptr;
    m_p->save();
    m_p->setPen(QColor(0x80, 0x80, 0x80));
    m_p->setBrush(Qt::NoBrush);
    // The grey frame is drawn inside the line from 3 pixels below its top.
    auto frame = [&] { m_p->drawRect(QRect(left, bottom - h + 3, w - 1, h - 3)); };
    auto valueText = [&](const QRect& r, const QString& text, int flags) {
        m_p->setPen(color(m_in.FontColor));
        m_p->setFont(m_in.Font);
        m_p->drawText(r, flags | Qt::TextSingleLine, text);
    };
    if (type == QLatin1String("EDIT") || type == QLatin1String("MASK") || type == QLatin1String("PASSWORD")) {
        frame();
        valueText(QRect(QPoint(left + 2, bottom - h + 4), QPoint(left + w - 1, bottom - 1)),
                  type == QLatin1String("PASSWORD") ? PasswordText(value) : value, Qt::AlignLeft | Qt::AlignVCenter);
    } else if (type == QLatin1String("COMBO")) {
        frame();
        valueText(QRect(QPoint(left + 2, bottom - h + 6), QPoint(left + w - 18, bottom - 1)), value,
                  Qt::AlignLeft | Qt::AlignVCenter);
        // The drop-down button shows its hot state (2, else 1) while the point lies over the
        // combo.
        const bool hot = m_in.X > left - 2 && m_in.X < left - 2 + w && m_in.Y > bottom - 25 - 2 && m_in.Y < bottom - 2;
        drawPart(QStringLiteral("combobox"), visualstyles::CP_DROPDOWNBUTTON, hot ? 2 : 1,
                 QRect(QPoint(left + w - 19, bottom - h + 6), QPoint(left + w - 4, bottom - 3)), 3, false);
    } else if (type == QLatin1String("CHECK")) {
        // Check box and radio button use theme state 5 when on and 1 otherwise.
        drawPart(QStringLiteral("button"), visualstyles::BP_CHECKBOX, on ? 5 : 1,
                 QRect(QPoint(left + 2, bottom - 15), QPoint(left + 14, bottom - 1)), 1, on);
    } else if (type == QLatin1String("RADIO")) {
        drawPart(QStringLiteral("button"), visualstyles::BP_RADIOBUTTON, on ? 5 : 1,
                 QRect(QPoint(left + 2, bottom - 14), QPoint(left + 13, bottom - 1)), 2, on);
    } else if (type == QLatin1String("BUTTON")) {
        const bool hot = m_in.X > left - 2 && m_in.X < left - 2 + w && m_in.Y > bottom - 24 - 2 && m_in.Y < bottom - 2;
        const QRect face(QPoint(left + 2, bottom - 20), QPoint(left + w - 3, bottom - 1));
        // Push button theme state: 3 while the mouse is down, 2 when hot, otherwise 1. The classic
        // look is sunken only when hot and pressed.
        drawPart(QStringLiteral("button"), visualstyles::BP_PUSHBUTTON, m_in.MouseDown ? 3 : hot ? 2 : 1, face, 0,
                 hot && m_in.MouseDown);
        valueText(face.adjusted(2, 2, -2, -2), value, Qt::AlignHCenter | Qt::AlignVCenter);
    }
    m_p->restore();
}

void Renderer::drawFocus(int x1, int x2, const State& st, const Line& ln)
{
    if (!m_paint)
        return;
    // The focus rectangle covers one line spacing of the link's font above the text bottom, from
    // one pixel left of x1 to x2.
    const int bottom = ln.bottom() - ln.baseShift;
    const int top = bottom - metrics(st.font).gh;
    tk::DrawFocusRect(*m_p, QRect(QPoint(x1 - 1, top), QPoint(x2, bottom - 1)), m_in.Window);
    m_painterPen = gfx::clNone;
}

} // namespace

bool ThemedControlsPossible() { return g_themedControlsPossible; }
void SetThemedControlsPossible(bool value) { g_themedControlsPossible = value; }

// Sets the flag on unconditionally; SetThemedControlsPossible can change it later.
void MiniHTMLUnitStartup()
{
    // Every Linux desktop style can draw themed controls.
    g_themedControlsPossible = true;
}

// Entry point: clears the result, lays out and draws (or just measures or hit-tests) the text, and
// returns whether the point hit a link or control.
bool DrawMiniHTML(QPainter* painter, const TMiniHTMLInput& in, TMiniHTMLResult& out)
{
    out = TMiniHTMLResult();
    // In a hit test the wanted control id is copied in first, so the result carries it even when
    // no control matches.
    if (in.HitTest)
        out.ControlID = in.ControlID;
    Renderer(painter, in, out).run();
    return out.Hit;
}

// ------------------------------------------------------------------ icons and bitmaps

QSize DrawSystemIcon(QPainter* painter, int x, int y, const QString& source, bool large, bool draw,
                     bool stretched, double factor)
{
    // The size is 16, or 32 for large icons; it is returned without drawing when draw is false or
    // there is no painter.
    const int s = large ? 32 : 16;
    if (!draw || !painter)
        return QSize(s, s);
    QStyle* style = appStyle();
    const QIcon fallback = style ? style->standardIcon(QStyle::SP_FileIcon) : QIcon();
    QIcon icon;
    bool number = false;
    // A numeric source shows the style's file icon. A source naming an existing file gets that
    // file's icon; otherwise the theme icon for its MIME type, matched by extension, falling back
    // to the generic icon and then the file icon.
    source.toInt(&number);
    if (number) {
        icon = fallback;
    } else if (QFileInfo::exists(source)) {
        icon = QFileIconProvider().icon(QFileInfo(source));
    } else {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(source, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    }
    if (icon.isNull())
        icon = fallback;
    if (stretched) {
        // When stretched, the icon is rendered at its normal size and drawn into a square of that
        // size times factor, e.g. 16 * 1.25 = 20.
        const int side = int(std::lround(s * factor));
        StretchDrawBitmapDIB(*painter, QRect(x, y, side, side), icon.pixmap(s, s).toImage());
    } else {
        icon.paint(painter, QRect(x, y, s, s));
    }
    return QSize(s, s);
}

void StretchDrawBitmapDIB(QPainter& painter, const QRect& rect, const QImage& bitmap)
{
    // Nothing is drawn for a null image or an empty rectangle.
    if (!bitmap.isNull() && !rect.isEmpty())
        painter.drawImage(rect, bitmap);
}

bool IsDirectory(const QString& path) { return QFileInfo(path).isDir(); }

} // namespace minihtml
