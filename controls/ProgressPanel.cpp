/*
 * Two progress widgets. TProgressPanel shows rows left and done, elapsed and estimated remaining
 * time, and a bar for the range FMin..FMax. SetPosition recomputes all four values from the
 * replaceable clock, throttled by FRefreshRate once Start has fixed the start time. The Layout
 * methods align value labels to their captions and to the right edge. TProgressLabel lines up a
 * description, a progress mark and a coloured status from left to right, creating the latter two
 * on first use.
 */
#include "controls/ProgressPanel.h"
#include "platform/grid/GridColors.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>

namespace {

qint64 SteadyMSecs()
{
    // The static timer starts on the first call, so the default clock counts steady milliseconds
    // from then; only differences of its values are used.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

QString Padded(qint64 value, int width)
{
    // Pads with zeros but never truncates: 7 at width 2 gives "07", and 123 gives "123".
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

int TextWidth(const QLabel* label)
{
    return label->fontMetrics().horizontalAdvance(label->text());
}

void SetLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
    // repaint paints at once rather than scheduling, so the new text shows even while the caller
    // keeps the event loop busy.
    label->repaint();
}

} // namespace

QString FormatElapsedTime(const QString& format, qint64 msecs)
{
    // Negative durations count as 0, and hours wrap at 24, so 25 hours show as 1.
    msecs = std::max<qint64>(msecs, 0);
    const qint64 hours = (msecs / 3600000) % 24;
    const qint64 minutes = (msecs / 60000) % 60;
    const qint64 seconds = (msecs / 1000) % 60;
    const qint64 millis = msecs % 1000;

    QString out;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format[i];
        // Text in single or double quotes is copied without the quotes; an unclosed quote copies
        // the rest of the format.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype close = format.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close;
            out += format.mid(i + 1, end - i - 1);
            i = close < 0 ? n : close + 1;
            continue;
        }
        // Letters match case-insensitively, and a run of equal letters is read together. With
        // 3725250 ms, "h:nn:ss.zzz" gives "1:02:05.250". "hhh" with 5 hours gives "055", and
        // "zzzz" with 7 ms gives "0077".
        const QChar lower = c.toLower();
        qsizetype run = 1;
        while (i + run < n && format[i + run].toLower() == lower)
            ++run;
        if (lower == QLatin1Char('h') || lower == QLatin1Char('n') || lower == QLatin1Char('s')) {
            const qint64 v = lower == QLatin1Char('h') ? hours : lower == QLatin1Char('n') ? minutes : seconds;
            // "hh" pads to two digits; a longer run is read in pairs.
            qsizetype left = run;
            while (left > 0) {
                out += left >= 2 ? Padded(v, 2) : QString::number(v);
                left -= 2;
            }
            i += run;
            continue;
        }
        if (lower == QLatin1Char('z')) {
            qsizetype left = run;
            while (left > 0) {
                out += left >= 3 ? Padded(millis, 3) : QString::number(millis);
                left -= 3;
            }
            i += run;
            continue;
        }
        // Only h, n, s and z are fields; any other character, 'm' included, is copied one at a
        // time.
        out += c;
        ++i;
    }
    return out;
}

// ---- TProgressPanel ----------------------------------------------------------------------

TProgressPanel::TProgressPanel(QWidget* parent)
    : TGuardedEvents(parent)
    , FDateTimeFormat(QStringLiteral("nn:ss:zzz"))
    , FClock(SteadyMSecs)
{
    resize(281, 80);
    auto makeLabel = [this](const QString& name, const QString& text, int x, int y) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        label->move(x, y);
        label->adjustSize();
        return label;
    };
    FCaptionLeft = makeLabel(QStringLiteral("LabelCaptionLeft"), QStringLiteral("Rows left:"), 8, 16);
    FCaptionDone = makeLabel(QStringLiteral("LabelCaptionDone"), QStringLiteral("Rows done:"), 8, 32);
    FCaptionTimeLeft = makeLabel(QStringLiteral("LabelCaptionTimeLeft"), QStringLiteral("Time left:"), 0, 16);
    FCaptionTimeNeeded = makeLabel(QStringLiteral("LabelCaptionTimeNeeded"), QStringLiteral("Time needed:"), 0, 32);
    FValueLeft = makeLabel(QStringLiteral("LabelLeft"), QStringLiteral("0"), 0, 16);
    FValueDone = makeLabel(QStringLiteral("LabelDone"), QStringLiteral("0"), 0, 32);
    FValueTimeLeft = makeLabel(QStringLiteral("LabelTimeLeft"), FormatElapsedTime(FDateTimeFormat, 0), 0, 16);
    FValueTimeNeeded = makeLabel(QStringLiteral("LabelTimeNeeded"), FormatElapsedTime(FDateTimeFormat, 0), 0, 32);

    FBar = new QProgressBar(this);
    FBar->setObjectName(QStringLiteral("ProgressBar"));
    FBar->setTextVisible(false);
    // A range of 0..0 makes the bar a busy indicator until SetMin or SetMax give it a real range.
    FBar->setRange(0, 0);
    FBar->setValue(0);
    FBar->setGeometry(7, 52, width() - 14, 17);

    LayoutRowCaptions();
    LayoutTimeCaptions();
}

qint64 TProgressPanel::Now() const
{
    return FClock();
}

void TProgressPanel::SetClock(std::function<qint64()> clock)
{
    // A null clock restores the default steady clock, so Now always has a callable.
    FClock = clock ? std::move(clock) : std::function<qint64()>(SteadyMSecs);
}

void TProgressPanel::SetMax(int value)
{
    // Each bound is checked against the other. To move the range up, set Max first; to move it
    // down, set Min first. From 0..100, SetMin(200) throws, while SetMax(300) followed by
    // SetMin(200) succeeds.
    if (value < FMin)
        throw EPropertyOutOfRange(QStringLiteral("%1 property out of range").arg(QStringLiteral("TProgressPanel")));
    FMax = value;
    FBar->setMaximum(value);
    SetLabelText(FValueLeft, QString::number(FMax - FPosition));
}

void TProgressPanel::SetMin(int value)
{
    if (value > FMax)
        throw EPropertyOutOfRange(QStringLiteral("%1 property out of range").arg(QStringLiteral("TProgressPanel")));
    FMin = value;
    FBar->setMinimum(value);
    SetLabelText(FValueLeft, QString::number(FMax - FPosition));
}

void TProgressPanel::SetPosition(int value)
{
    // A position outside the range is ignored: it is neither clamped nor stored.
    if (value < FMin || value > FMax)
        return;
    FPosition = value;
    const qint64 now = Now();
    // After Start, an update within FRefreshRate ms of the last shown one is skipped, but the new
    // position is already stored. Reaching FMax is always shown. Before Start every call is shown,
    // with both times 0.
    if (FStartTime && now - FLastUpdate <= FRefreshRate && value != FMax)
        return;
    FLastUpdate = now;
    const qint64 needed = FStartTime ? now - *FStartTime : 0;
    qint64 left = 0;
    if (FStartTime && FPosition > FMin)
        left = qint64(double(needed) * double(qint64(FMax) - FMin) / double(qint64(FPosition) - FMin)) - needed;
    // The four figures are painted at once, in one pass over the panel where they stood and
    // stand now, rather than one pass (and one flush to the screen) for each.
    QRegion changed;
    const auto setText = [&changed](QLabel* label, const QString& text) {
        changed += label->geometry();
        label->setText(text);
        label->adjustSize();
        changed += label->geometry();
    };
    setText(FValueLeft, QString::number(FMax - FPosition));
    setText(FValueDone, QString::number(FPosition - FMin));
    setText(FValueTimeLeft, FormatElapsedTime(FDateTimeFormat, left));
    setText(FValueTimeNeeded, FormatElapsedTime(FDateTimeFormat, needed));
    repaint(changed);
    FBar->setValue(FPosition);
}

void TProgressPanel::Start()
{
    const qint64 now = Now();
    // Start also counts as the last update, so positions set within FRefreshRate ms afterwards are
    // not shown unless they reach FMax.
    FStartTime = now;
    FLastUpdate = now;
}

void TProgressPanel::StepBy(int n)
{
    // The first step starts the clock; a step that leaves the range is dropped like any
    // out-of-range SetPosition.
    if (!FStartTime)
        Start();
    SetPosition(FPosition + n);
}

QString TProgressPanel::CaptionLeft() const { return FCaptionLeft->text(); }
QString TProgressPanel::CaptionDone() const { return FCaptionDone->text(); }
QString TProgressPanel::CaptionTimeLeft() const { return FCaptionTimeLeft->text(); }
QString TProgressPanel::CaptionTimeNeeded() const { return FCaptionTimeNeeded->text(); }

void TProgressPanel::SetCaptionLeft(const QString& text)
{
    SetLabelText(FCaptionLeft, text);
    LayoutRowCaptions();
}

void TProgressPanel::SetCaptionDone(const QString& text)
{
    SetLabelText(FCaptionDone, text);
    LayoutRowCaptions();
}

void TProgressPanel::SetCaptionTimeLeft(const QString& text)
{
    SetLabelText(FCaptionTimeLeft, text);
    LayoutTimeCaptions();
}

void TProgressPanel::SetCaptionTimeNeeded(const QString& text)
{
    SetLabelText(FCaptionTimeNeeded, text);
    LayoutTimeCaptions();
}

void TProgressPanel::SetDateTimeFormat(const QString& format)
{
    FDateTimeFormat = format;
    // Redraws the values in the new format through SetPosition, which is subject to the same
    // throttle. The layout is then redone because the width of the zero time may change.
    SetPosition(FPosition);
    LayoutTimeCaptions();
}

QString TProgressPanel::LeftText() const { return FValueLeft->text(); }
QString TProgressPanel::DoneText() const { return FValueDone->text(); }
QString TProgressPanel::TimeLeftText() const { return FValueTimeLeft->text(); }
QString TProgressPanel::TimeNeededText() const { return FValueTimeNeeded->text(); }

void TProgressPanel::LayoutRowCaptions()
{
    // Values start 16 px right of the wider row caption's width; since the captions stand at x 8,
    // that leaves an 8 px gap.
    const int x = std::max(TextWidth(FCaptionLeft), TextWidth(FCaptionDone)) + 16;
    FValueLeft->move(x, FValueLeft->y());
    FValueDone->move(x, FValueDone->y());
}

void TProgressPanel::LayoutTimeCaptions()
{
    // The time values stand at the right edge and their captions just left of them, so the row
    // counters keep the room up to the captions.
    const int valueWidth = std::max({ TextWidth(FValueTimeLeft), TextWidth(FValueTimeNeeded),
                                      FValueTimeLeft->fontMetrics().horizontalAdvance(FormatElapsedTime(FDateTimeFormat, 0)) });
    // Example: a panel 281 wide with values 60 wide puts the values at 213, and captions 70 wide
    // then start at 135.
    const int valueX = width() - 8 - valueWidth;
    FValueTimeLeft->move(valueX, FValueTimeLeft->y());
    FValueTimeNeeded->move(valueX, FValueTimeNeeded->y());
    const int captionX = valueX - std::max(TextWidth(FCaptionTimeLeft), TextWidth(FCaptionTimeNeeded)) - 8;
    FCaptionTimeLeft->move(captionX, FCaptionTimeLeft->y());
    FCaptionTimeNeeded->move(captionX, FCaptionTimeNeeded->y());
}

void TProgressPanel::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    // The bar keeps its height and a 7 px margin on each side; the time column follows the new
    // right edge.
    FBar->setGeometry(7, 52, width() - 14, FBar->height());
    LayoutTimeCaptions();
}

void TProgressPanel::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Label sizes depend on the font, so every label is resized before both layouts run.
        for (QLabel* label : {FCaptionLeft, FCaptionDone, FCaptionTimeLeft, FCaptionTimeNeeded, FValueLeft, FValueDone,
                              FValueTimeLeft, FValueTimeNeeded})
            label->adjustSize();
        LayoutRowCaptions();
        LayoutTimeCaptions();
    }
}

// ---- TProgressLabel ----------------------------------------------------------------------

TProgressLabel::TProgressLabel(QWidget* parent)
    : TGuardedEvents(parent)
    , FProgressString(QStringLiteral("..."))
    , FDoneString(QStringLiteral("Erledigt."))
    , FFailedString(QStringLiteral("Fehlgeschlagen."))
{
    FDescription = new QLabel(this);
    FDescription->setObjectName(QStringLiteral("LabelDescription"));
    FDescription->move(FPadding, 0);
    FDescription->adjustSize();
    resize(width(), FDescription->height());
}

QString TProgressLabel::Description() const
{
    return FDescription->text();
}

void TProgressLabel::SetDescription(const QString& text)
{
    FDescription->setText(text);
    FDescription->adjustSize();
    resize(width(), FDescription->height());
}

void TProgressLabel::SetPadding(int pixels)
{
    FPadding = pixels;
    FDescription->move(FPadding, FDescription->y());
}

QFont TProgressLabel::Font() const
{
    return FDescription->font();
}

void TProgressLabel::SetFont(const QFont& font)
{
    FDescription->setFont(font);
    FDescription->adjustSize();
    resize(width(), FDescription->height());
}

void TProgressLabel::ShowProgress()
{
    // The progress label is created on first use and kept; later calls only move it to follow the
    // description's current width.
    if (!FProgress) {
        FProgress = new QLabel(this);
        FProgress->setObjectName(QStringLiteral("LabelProgress"));
        FProgress->setFont(FDescription->font());
        // A child created after its parent is shown stays hidden until it is shown explicitly.
        FProgress->show();
    }
    FProgress->move(FDescription->x() + FDescription->width() + FPadding, FDescription->y());
    FProgress->setText(FProgressString);
    FProgress->adjustSize();
    // The widget only grows in width here, so a shorter description leaves the old width in place.
    resize(std::max(width(), FProgress->x() + FProgress->width()), height());
}

void TProgressLabel::ShowStatus(const QString& text, const QColor& color)
{
    // Runs ShowProgress first, so the progress mark exists and the status lands one padding to the
    // right of it.
    ShowProgress();
    if (!FStatus) {
        FStatus = new QLabel(this);
        FStatus->setObjectName(QStringLiteral("LabelStatus"));
        FStatus->setFont(FDescription->font());
        FStatus->show();
    }
    FStatus->move(FProgress->x() + FProgress->width() + FPadding, FDescription->y());
    FStatusColor = color;
    ShowStatusColor();
    FStatus->setText(text);
    FStatus->adjustSize();
    resize(std::max(width(), FStatus->x() + FStatus->width()), height());
}

void TProgressLabel::ShowStatusColor()
{
    QPalette pal = FStatus->palette();
    // The text colour is derived from FStatusColor and the widget's current palette, which is why
    // a palette change reapplies it.
    pal.setColor(QPalette::WindowText, tk::ReadableOn(FStatusColor, palette(), QPalette::Window));
    FStatus->setPalette(pal);
}

void TProgressLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only once a status label exists; before the first ShowStatus there is nothing to recolour.
    if (event->type() == QEvent::PaletteChange && FStatus)
        ShowStatusColor();
}

void TProgressLabel::ShowDone()
{
    ShowStatus(FDoneString, QColor(0, 128, 0));
}

void TProgressLabel::ShowFailed()
{
    ShowStatus(FFailedString, QColor(255, 0, 0));
}
