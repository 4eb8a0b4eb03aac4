/*
 * Implements a spin control. TZedSpinButton is a pair of step buttons laid out vertically or
 * horizontally that reports clicks through OnUpClick and OnDownClick. TZedSpinEdit is a line edit
 * with such a pair docked on its right, and it reads and writes its text as an integer, float,
 * date, time or hex value according to FSpinType. Each value kind has a Raw reader that parses the
 * text, a Check clamp and a Set writer that formats the value back; stepping, keys and focus loss
 * all go through these. The edit also creates an optional caption label on its own parent and
 * moves, shows and hides it with itself.
 */
#include "controls/ZedSpin.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace {

// Numbers use the current locale but without group separators, and parsing rejects them, so text
// containing a thousands separator fails to parse.
QLocale NumberLocale()
{
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return loc;
}

// The separator is the first character that is not a letter, a space or a quote. For example,
// "h:mm AP" gives ':' and "dd.MM.yyyy" gives '.'; a format with no such character gives the
// fallback.
QChar FirstNonLetter(const QString& format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
            return c;
    return fallback;
}

// Built-in arrow glyphs of the classic look (7 by 4 pixels).
QPixmap ArrowGlyph(bool up)
{
    QPixmap pm(7, 4);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    // Each row is one pixel shorter at both ends, so row 0 spans x 0..6 and row 3 only x 3. For
    // up, row 0 is drawn at y 3, which gives an upward triangle.
    for (int row = 0; row < 4; ++row) {
        const int y = up ? 3 - row : row;
        p.drawLine(row, y, 6 - row, y);
    }
    return pm;
}

constexpr double kMsPerDay = 86400000.0;

// Keeps only the fraction of a day count and turns it into a time. For example, 1.75 gives 0.75 ×
// 86400000 = 64800000 ms, which is 18:00. A fraction just below 1 can round to a full day, so it
// is capped at one millisecond before midnight.
QTime TimeOfDay(double days)
{
    double frac = days - std::floor(days);
    qint64 ms = std::llround(frac * kMsPerDay);
    if (ms >= qint64(kMsPerDay))
        ms = qint64(kMsPerDay) - 1;
    return QTime::fromMSecsSinceStartOfDay(int(ms));
}

}

// ---------------------------------------------------------------------------------------------
// TZedSpinButton

TZedSpinButton::TZedSpinButton(QWidget* parent) : TGuardedEvents(parent)
{
    // The pair takes no focus by default; FocusStep passes focus to the focus control instead.
    setFocusPolicy(Qt::NoFocus);
    FUpButton = new DAvoRorurAroruDadaze(this);
    FUpButton->setObjectName(QStringLiteral("UpButton"));
    FDownButton = new DAvoRorurAroruDadaze(this);
    FDownButton->setObjectName(QStringLiteral("DownButton"));
    for (DAvoRorurAroruDadaze* b : { FUpButton, FDownButton }) {
        b->SetAllowTimer(true);
        // This widget filters both buttons' events so that a left press can move focus.
        b->installEventFilter(this);
    }
    FUpButton->SetButtonDirection(bdUp);
    FDownButton->SetButtonDirection(bdDown);
    // A null pixmap selects the built-in arrow, so these calls install the default glyphs.
    SetUpGlyph(QPixmap());
    SetDownGlyph(QPixmap());
    connect(FUpButton, &QAbstractButton::clicked, this, [this] { if (OnUpClick) OnUpClick(); });
    connect(FDownButton, &QAbstractButton::clicked, this, [this] { if (OnDownClick) OnDownClick(); });
    // Space clicks this button until a press or an arrow key changes the choice.
    FFocusedButton = FUpButton;
    resize(15, 25);
    AdjustSize();
}

void TZedSpinButton::SetUpGlyph(const QPixmap& glyph) { FUpButton->SetGlyph(glyph.isNull() ? ArrowGlyph(true) : glyph); }

void TZedSpinButton::SetDownGlyph(const QPixmap& glyph) { FDownButton->SetGlyph(glyph.isNull() ? ArrowGlyph(false) : glyph); }

void TZedSpinButton::SetDirection(TSpinDirection d)
{
    if (d == FDirection)
        return;
    FDirection = d;
    if (d == spHorizontal) {
        // The horizontal layout is 20 wide; up becomes the right button and down the left.
        resize(20, height());
        FUpButton->SetButtonDirection(bdRight);
        FDownButton->SetButtonDirection(bdLeft);
    } else {
        resize(15, height());
        FUpButton->SetButtonDirection(bdUp);
        FDownButton->SetButtonDirection(bdDown);
    }
    AdjustSize();
}

void TZedSpinButton::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    AdjustSize();
}

void TZedSpinButton::AdjustSize()
{
    const int w = width(), h = height();
    if (FDirection == spVertical) {
        // Each button gets about half the height, and the down button starts one row higher so the
        // two share a line. For example, h 25 gives up rows 0..11 and down rows 11..24.
        const int upH = h / 2;
        FUpButton->setGeometry(0, 0, w, upH);
        FDownButton->setGeometry(0, upH - 1, w, h - upH + 1);
    } else {
        // The down button sits left and up sits right, with a one-pixel gap; for example, w 20
        // gives down x 0..9 and up x 11..19.
        const int half = w / 2;
        FDownButton->setGeometry(0, 0, half, h);
        FUpButton->setGeometry(half + 1, 0, w - half - 1, h);
    }
}

bool TZedSpinButton::GuardedEventFilter(QObject* watched, QEvent* e)
{
    // The filter is installed only on the two buttons, so the cast holds. The base result is
    // returned, so the press still reaches the button.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
        FocusStep(static_cast<DAvoRorurAroruDadaze*>(watched));
    return QWidget::eventFilter(watched, e);
}

// A pressed button becomes the Space target only when the pair itself can take focus. Focus then
// goes to the focus control if it takes tab focus, is enabled, visible and not already focused;
// otherwise it goes to the pair under a similar test.
void TZedSpinButton::FocusStep(DAvoRorurAroruDadaze* pressed)
{
    if (focusPolicy() != Qt::NoFocus && isEnabled())
        FFocusedButton = pressed;
    QWidget* fc = FFocusControl;
    if (fc && (fc->focusPolicy() & Qt::TabFocus) && fc->isEnabled() && fc->isVisible() && !fc->hasFocus())
        fc->setFocus(Qt::MouseFocusReason);
    else if ((focusPolicy() & Qt::TabFocus) && isEnabled() && !hasFocus())
        setFocus(Qt::MouseFocusReason);
}

void TZedSpinButton::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Space: FFocusedButton->click(); break;
    case Qt::Key_Up: FFocusedButton = FUpButton; FUpButton->click(); break;
    case Qt::Key_Down: FFocusedButton = FDownButton; FDownButton->click(); break;
    // Other keys go to the base handler and return before the accept below.
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void TZedSpinButton::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // Repaints the remembered button so it can draw the new focus state.
    FFocusedButton->update();
}

void TZedSpinButton::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    FFocusedButton->update();
}

// ---------------------------------------------------------------------------------------------
// TZedSpinEdit

TZedSpinEdit::TZedSpinEdit(QWidget* parent) : TGuardedEvents(parent)
{
    FButton = new TZedSpinButton(this);
    FButton->setObjectName(QStringLiteral("SpinButton"));
    // Pressing a step button moves focus into the edit, through FocusStep.
    FButton->SetFocusControl(this);
    FButton->OnUpClick = [this] { UpClick(); };
    FButton->OnDownClick = [this] { DownClick(); };
    FButton->setCursor(Qt::ArrowCursor);
    // Both colours start as the current Base colour, so focusing changes nothing visible until
    // FFocusColor is set to something else.
    FFocusColor = palette().color(QPalette::Base);
    FNormalColor = palette().color(QPalette::Base);
    FLabelFont = font();
    setText(QStringLiteral("0"));
    // OnChange fires for every text change, including changes made by the Set methods.
    connect(this, &QLineEdit::textChanged, this, [this] { if (OnChange) OnChange(); });
    LayoutButton();
}

// The label is a child of the edit's parent, not of the edit, so the edit deletes it here.
TZedSpinEdit::~TZedSpinEdit() { delete FLabel; }

QChar TZedSpinEdit::DecimalSeparator()
{
    const QString s = QLocale().decimalPoint();
    // Only the first character of the locale's separator is used; an empty separator falls back to
    // '.'.
    return s.isEmpty() ? QLatin1Char('.') : s.at(0);
}

QChar TZedSpinEdit::ThousandSeparator()
{
    const QString s = QLocale().groupSeparator();
    return s.isEmpty() ? QLatin1Char(',') : s.at(0);
}

QChar TZedSpinEdit::TimeSeparator() { return FirstNonLetter(QLocale().timeFormat(QLocale::ShortFormat), QLatin1Char(':')); }

QChar TZedSpinEdit::DateSeparator() { return FirstNonLetter(ShortDateFormat(), QLatin1Char('/')); }

QString TZedSpinEdit::ShortDateFormat()
{
    // For example, a short format "M/d/yy" comes back as "M/d/yyyy".
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    // Two-digit years would lose the century; show four.
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

// Compares the positions of the first M and the first D. "M/d/yyyy" gives true and "dd.MM.yyyy"
// gives false. A format without D gives false, because indexOf returns -1.
bool TZedSpinEdit::MonthFirst() const
{
    const QString f = ShortDateFormat().toUpper();
    return f.indexOf(QLatin1Char('M')) < f.indexOf(QLatin1Char('D'));
}

// Hours are written without padding and minutes and seconds with two digits, as in "9:05:30" with
// ':' and seconds shown.
QString TZedSpinEdit::TimeFormat() const
{
    const QString sep(TimeSeparator());
    return QStringLiteral("H") + sep + QStringLiteral("mm") + (FShowSeconds ? sep + QStringLiteral("ss") : QString());
}

// --- limits and values

int TZedSpinEdit::CheckValue(int v) const
{
    // Both limits at zero means no limit. Any other pair clamps, so min 0 with max 5 clamps values
    // to 0..5.
    if (FMinValue != 0 || FMaxValue != 0) {
        if (v < FMinValue)
            return FMinValue;
        if (v > FMaxValue)
            return FMaxValue;
    }
    return v;
}

double TZedSpinEdit::CheckFloat(double v) const
{
    // Equal float limits of any value turn clamping off.
    if (FMinFloatValue != FMaxFloatValue) {
        if (v < FMinFloatValue)
            return FMinFloatValue;
        if (v > FMaxFloatValue)
            return FMaxFloatValue;
    }
    return v;
}

QDateTime TZedSpinEdit::CheckDate(const QDateTime& v) const
{
    // Equal date limits turn clamping off, and an invalid limit leaves its side open.
    if (FMinDateValue != FMaxDateValue) {
        if (FMinDateValue.isValid() && v < FMinDateValue)
            return FMinDateValue;
        if (FMaxDateValue.isValid() && v > FMaxDateValue)
            return FMaxDateValue;
    }
    return v;
}

int TZedSpinEdit::RawValue() const
{
    bool ok = false;
    const int v = NumberLocale().toInt(text().trimmed(), &ok);
    // Text that does not parse reads as FMinValue, which Value then clamps.
    return ok ? v : FMinValue;
}

int TZedSpinEdit::Value() const { return CheckValue(RawValue()); }

void TZedSpinEdit::SetValue(int v)
{
    WriteText(QString::number(CheckValue(v)), false);
    if (!FEditorEnabled && FAutoSelect)
        selectAll();
}

double TZedSpinEdit::RawFloatValue() const
{
    bool ok = false;
    const double v = NumberLocale().toDouble(text().trimmed(), &ok);
    // Non-finite results are treated like text that does not parse.
    return ok && std::isfinite(v) ? v : FMinFloatValue;
}

double TZedSpinEdit::FloatValue() const { return CheckFloat(RawFloatValue()); }

void TZedSpinEdit::SetFloatValue(double v)
{
    v = CheckFloat(v);
    const QLocale loc = NumberLocale();
    QString s;
    // A negative precision gives 4 significant digits (3.14159 becomes "3.142"). A positive
    // precision gives that many fixed decimals (2 gives "3.14"). Zero gives the shortest exact
    // form.
    if (FPrecision < 0)
        s = loc.toString(v, 'g', 4);
    else if (FPrecision > 0)
        s = loc.toString(v, 'f', FPrecision);
    else
        s = loc.toString(v, 'g', QLocale::FloatingPointShortest);
    WriteText(s, false);
}

QDateTime TZedSpinEdit::RawDateValue() const
{
    const QString t = text().trimmed();
    // Empty text or "0" reads as the current date and time.
    if (t.isEmpty() || t == QLatin1String("0"))
        return QDateTime::currentDateTime();
    const QDate d = QDate::fromString(t, ShortDateFormat());
    if (!d.isValid())
        return FMinDateValue;
    // Only the date is in the text. The time comes from the last SetDateValue, or midnight if
    // there was none.
    return QDateTime(d, FDateValue.isValid() ? FDateValue.time() : QTime(0, 0));
}

QDateTime TZedSpinEdit::DateValue() const { return CheckDate(RawDateValue()); }

void TZedSpinEdit::SetDateValue(const QDateTime& v)
{
    // The unclamped value is kept so its time can be used later; only the clamped date is written.
    FDateValue = v;
    const QDateTime d = CheckDate(v);
    WriteText(d.date().toString(ShortDateFormat()), true);
}

// Parses the text as H:m:s, adding ":00" first when seconds are hidden. The whole days come from
// FTimeValue, so FTimeValue 3.2 with text "18:00" gives 3.75. Text that does not parse gives 0.
double TZedSpinEdit::TimeValue() const
{
    QString t = text().trimmed();
    const QString sep(TimeSeparator());
    if (!FShowSeconds)
        t += sep + QStringLiteral("00");
    QTime tm = QTime::fromString(t, QStringLiteral("H") + sep + QStringLiteral("m") + sep + QStringLiteral("s"));
    if (!tm.isValid())
        return 0;
    return std::floor(FTimeValue) + tm.msecsSinceStartOfDay() / kMsPerDay;
}

void TZedSpinEdit::SetTimeValue(double v)
{
    FTimeValue = v;
    WriteText(TimeOfDay(v).toString(TimeFormat()), true);
}

// Skips the first two characters (the prefix) and reads pairs of hex digits, then a last odd
// digit; a part that does not parse counts as 0. For example, "0x1F4" reads 31, then 31×16+4 =
// 500. The 32-bit unsigned sum is returned as int.
int TZedSpinEdit::RawHexValue() const
{
    const QString digits = text().mid(2);
    quint32 v = 0;
    int i = 0;
    for (; i + 1 < digits.size(); i += 2) {
        bool ok = false;
        const uint pair = digits.mid(i, 2).toUInt(&ok, 16);
        v = v * 256 + (ok ? pair : 0);
    }
    if (i < digits.size()) {
        bool ok = false;
        const uint d = digits.mid(i, 1).toUInt(&ok, 16);
        v = v * 16 + (ok ? d : 0);
    }
    return int(v);
}

int TZedSpinEdit::HexValue() const { return CheckValue(RawHexValue()); }

void TZedSpinEdit::SetHexValue(int v)
{
    FHexValue = v;
    // Written as the unsigned 32-bit value in upper-case hex, so -1 shows as 0xFFFFFFFF.
    WriteText(QStringLiteral("0x") + QString::number(quint32(v), 16).toUpper(), true);
}

void TZedSpinEdit::WriteText(const QString& s, bool keepCaret)
{
    // The caret is read before setText moves it. keepCaret puts it back, capped at the new length.
    const int caret = cursorPosition();
    setText(s);
    if (keepCaret)
        setCursorPosition(qMin(caret, int(s.size())));
}

void TZedSpinEdit::SetSpinType(TZedSpinType t)
{
    // Re-reads the current text as the new kind and writes it back in that kind's format. Text
    // that does not parse becomes that kind's fallback value.
    FSpinType = t;
    switch (t) {
    case sptNormal: SetValue(Value()); break;
    case sptFloat: SetFloatValue(FloatValue()); break;
    case sptDate: SetDateValue(DateValue()); break;
    case sptTime: SetTimeValue(TimeValue()); break;
    case sptHex: SetHexValue(HexValue()); break;
    }
}

void TZedSpinEdit::SetPrecision(int p)
{
    FPrecision = p;
    if (FSpinType == sptFloat)
        SetFloatValue(FloatValue());
}

void TZedSpinEdit::SetShowSeconds(bool on)
{
    // Only time mode is affected. The value is read before the flag changes, because TimeValue
    // parses according to FShowSeconds.
    if (FSpinType != sptTime)
        return;
    const double v = TimeValue();
    FShowSeconds = on;
    SetTimeValue(v);
}

void TZedSpinEdit::SetEditAlign(TEditAlign a)
{
    FEditAlign = a;
    setAlignment(a == eaRight ? Qt::AlignRight | Qt::AlignVCenter
                 : a == eaCenter ? Qt::AlignHCenter | Qt::AlignVCenter
                                 : Qt::AlignLeft | Qt::AlignVCenter);
}

TSpinDirection TZedSpinEdit::Direction() const { return FButton->Direction(); }

void TZedSpinEdit::SetDirection(TSpinDirection d)
{
    FButton->SetDirection(d);
    LayoutButton();
}

void TZedSpinEdit::SetFlat(bool on)
{
    if (on == FFlat)
        return;
    FFlat = on;
    // Turning flat on saves the Base colour so that turning it off can restore it.
    if (on)
        FNormalColor = palette().color(QPalette::Base);
    else if (FNormalColor.isValid()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Base, FNormalColor);
        setPalette(pal);
    }
    setFrame(!on);
    LayoutButton();
    update();
}

void TZedSpinEdit::SetSpinFlat(bool on)
{
    FSpinFlat = on;
    FButton->UpButton()->SetFlat(on);
    FButton->DownButton()->SetFlat(on);
}

void TZedSpinEdit::SetSpinTransparent(bool on)
{
    FSpinTransparent = on;
    FButton->UpButton()->SetTransparent(on);
    FButton->DownButton()->SetTransparent(on);
    LayoutButton();
}

void TZedSpinEdit::SetLabelTransparent(bool on)
{
    FLabelTransparent = on;
    PlaceLabel();
}

void TZedSpinEdit::SetLabelFont(const QFont& f)
{
    FLabelFont = f;
    PlaceLabel();
}

// --- steps

void TZedSpinEdit::UpClick() { DoStep(Step::Up); }

void TZedSpinEdit::DownClick() { DoStep(Step::Down); }

void TZedSpinEdit::DoStep(Step step)
{
    // A read-only edit only beeps.
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    const QString before = text();
    // The selection or caret is saved before the step rewrites the text.
    const int selStart = selectionStart() >= 0 ? selectionStart() : cursorPosition();
    const int selLen = selectedText().size();
    switch (FSpinType) {
    case sptNormal:
    case sptFloat:
        if (FIncrementSmart)
            SmartStep(step);
        else
            PlainStep(step);
        break;
    case sptDate: DateStep(step); break;
    case sptTime: TimeStep(step); break;
    case sptHex: SetHexValue(HexValue() + (step == Step::Up ? FIncrement : -FIncrement)); break;
    }
    const QString after = text();
    if (after != before)
        setModified(true);
    int start = selStart;
    // A sign that appears or disappears shifts the text by one, so the start moves with it to stay
    // on the same digit. For example, stepping "0" down to "-1" with the caret at 1 puts the caret
    // at 2.
    const bool minusBefore = before.startsWith(QLatin1Char('-'));
    const bool minusAfter = after.startsWith(QLatin1Char('-'));
    if (minusBefore && !minusAfter)
        start = qMax(0, start - 1);
    else if (!minusBefore && minusAfter)
        ++start;
    start = qMin(start, int(after.size()));
    // The restored selection is clipped to the new text length.
    if (selLen > 0)
        setSelection(start, qMin(selLen, int(after.size()) - start));
    else
        setCursorPosition(start);
}

void TZedSpinEdit::PlainStep(Step step)
{
    const int sign = step == Step::Up ? 1 : -1;
    if (FSpinType == sptNormal)
        SetValue(Value() + sign * FIncrement);
    else
        SetFloatValue(FloatValue() + sign * FIncrementFloat);
}

void TZedSpinEdit::SmartStep(Step step)
{
    const QString t = text();
    const int c = hasSelectedText() ? selectionStart() : cursorPosition();
    // A smart step changes the digit left of the caret. With the caret at the start, or right
    // after a minus, there is no such digit, so a plain step is used.
    if (c == 0 || (c == 1 && t.contains(QLatin1Char('-')))) {
        PlainStep(step);
        return;
    }
    const int L = t.size();
    const int sepPos = t.indexOf(DecimalSeparator());
    // d is the number of decimals, or -1 when there is no separator; L - c is the number of
    // characters right of the caret.
    const int d = sepPos < 0 ? -1 : L - sepPos - 1;
    const int sign = step == Step::Up ? 1 : -1;
    // With the caret among the decimals, the step is 10^-(d-(L-c)). For example, "3.14" with the
    // caret after the 1 (c 3, L 4, d 2) steps by 0.1. An integer edit does nothing here.
    if (L - c < d) {
        if (FSpinType == sptFloat)
            SetFloatValue(FloatValue() + sign * std::pow(10.0, -(d - (L - c))));
        return;
    }
    // In the integer part, e counts the integer digits right of the caret, and the step is 10^e.
    // For example, "123.4" with the caret after the 2 gives e 1, a step of 10. With the caret
    // right after the separator e is -1, which gives a step of 1.
    int e = L - c - d - 1;
    if (d < 0)
        e = L - c;
    const double amount = e < 0 ? 1.0 : std::pow(10.0, e);
    if (FSpinType == sptFloat)
        SetFloatValue(FloatValue() + sign * amount);
    else
        SetValue(int(Value() + sign * static_cast<qint64>(amount)));
}

void TZedSpinEdit::DateStep(Step step)
{
    const int sign = step == Step::Up ? 1 : -1;
    const QString t = text();
    const QChar sep = DateSeparator();
    const int p1 = t.indexOf(sep);
    const int p2 = p1 < 0 ? -1 : t.indexOf(sep, p1 + 1);
    const int c = cursorPosition();
    const QDateTime cur = DateValue();
    QDate d = cur.date();
    // The caret picks the field. Up to the first separator is the first field, up to the second is
    // the middle field, and anything after is the year. MonthFirst decides which of the first two
    // is the month.
    int field; // 0 day, 1 month, 2 year
    if (p1 >= 0 && c <= p1)
        field = MonthFirst() ? 1 : 0;
    else if (p2 >= 0 && c <= p2)
        field = MonthFirst() ? 0 : 1;
    else
        field = 2;
    if (field == 0)
        d = d.addDays(sign);
    else if (field == 1)
        d = d.addMonths(sign);
    else
        d = d.addYears(sign);
    // The current time is kept. addMonths clamps the day to the month's length, so the 31st plus
    // one month can land on the 28th.
    SetDateValue(QDateTime(d, cur.time()));
    setCursorPosition(qMin(c, int(text().size())));
}

void TZedSpinEdit::TimeStep(Step step)
{
    const QString t = text();
    const QChar sep = TimeSeparator();
    const int p1 = t.indexOf(sep);
    const int p2 = p1 < 0 ? -1 : t.indexOf(sep, p1 + 1);
    const int c = cursorPosition();
    double amount;
    // The hours field steps by FIncrementHours, or by FIncrementMinutes when that is 0. The
    // seconds field steps by one second, but only when seconds are shown. Any other caret position
    // steps by FIncrementMinutes. Amounts are fractions of a day: 15 minutes is 15/1440.
    if (p1 >= 0 && c <= p1)
        amount = FIncrementHours != 0 ? FIncrementHours / 24.0 : FIncrementMinutes / 1440.0;
    else if (FShowSeconds && p2 >= 0 && c >= p2)
        amount = 1.0 / 86400.0;
    else
        amount = FIncrementMinutes / 1440.0;
    const double cur = TimeValue();
    // Up has no limit. Only the time of day is shown, so 23:50 plus 15 minutes shows 0:05 while
    // the whole days grow.
    if (step == Step::Up)
        SetTimeValue(cur + amount);
    else if (cur >= amount - 1e-9)
        SetTimeValue(cur - amount);
    setCursorPosition(qMin(c, int(text().size())));
}

// --- keys and characters

bool TZedSpinEdit::IsValidChar(QChar& key) const
{
    // Decides whether a typed character is accepted, and may change it through the reference. It
    // starts from digits, signs, the four separators and control characters other than Enter, then
    // narrows the set for each type.
    const QChar dec = DecimalSeparator(), thou = ThousandSeparator(), tsep = TimeSeparator(), dsep = DateSeparator();
    const ushort k = key.unicode();
    const bool control = k < 0x20;
    const bool enter = k == 13;
    auto isSign = [](QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); };
    bool valid = key == dec || key == thou || key == tsep || key == dsep || isSign(key)
        || (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || (control && !enter);
    if (FSpinType == sptNormal && (key == dec || key == thou || key == tsep || key == dsep))
        valid = false;
    // Outside time mode, a time separator is kept only when it is also the decimal or thousands
    // separator or a sign and the edit is numeric. The date separator below follows the same rule.
    if (key == tsep && FSpinType != sptTime) {
        const bool shared = tsep == dec || tsep == thou || isSign(tsep);
        if (!(shared && (FSpinType == sptNormal || FSpinType == sptFloat)))
            valid = false;
    }
    if (key == dsep && FSpinType != sptDate) {
        const bool shared = dsep == dec || dsep == thou || isSign(dsep);
        if (!(shared && (FSpinType == sptNormal || FSpinType == sptFloat)))
            valid = false;
    }
    if (FSpinType == sptNormal && (key == dec || key == thou || key == tsep || key == dsep))
        valid = false;

    const QString t = text();
    const bool hasSel = hasSelectedText();
    const int caret = hasSel ? selectionStart() : cursorPosition();
    // The float rules skip Backspace, Enter and Escape. In float mode the thousands separator is
    // turned into the decimal separator.
    if (FSpinType == sptFloat && k != 8 && k != 13 && k != 27) {
        if (key == thou)
            key = dec;
        // A decimal separator is allowed once, and only when precision is not 0, unless the whole
        // text is selected and will be replaced.
        if (key == dec) {
            if (hasSel && selectedText() == t)
                valid = true;
            else
                valid = !t.contains(dec) && FPrecision != 0;
        }
        // With fixed precision and no selection, input is refused at or after the separator once
        // the decimals are full. For example, precision 2, text "3.14", caret 4 refuses another
        // digit.
        if (FPrecision > 0 && !hasSel) {
            const int decPos = t.indexOf(dec);
            if (decPos >= 0 && decPos <= caret && t.size() - decPos - 1 >= FPrecision)
                valid = false;
        }
    }
    if (FSpinType == sptTime) {
        // In time mode ',' and '.' are typed as the time separator.
        if ((key == QLatin1Char(',') || key == QLatin1Char('.')) && key != tsep) {
            key = tsep;
            valid = true;
        }
        if (key == tsep) {
            QString rest = t;
            if (hasSel)
                rest.remove(selectionStart(), selectedText().size());
            // Only one time separator is allowed in the text that would remain after the selection
            // is replaced.
            if (rest.contains(tsep))
                valid = false;
        }
    }
    if (FSpinType == sptHex) {
        const bool hexDigit = (key >= QLatin1Char('0') && key <= QLatin1Char('9'))
            || (key >= QLatin1Char('A') && key <= QLatin1Char('F')) || (key >= QLatin1Char('a') && key <= QLatin1Char('f'));
        // Hex mode accepts only hex digits and control characters other than Enter, and never
        // inside the two-character prefix. Backspace right after the prefix is refused so the
        // prefix stays.
        valid = (hexDigit || (control && !enter)) && caret > 1;
        if (k == 8 && caret == 2 && !hasSel)
            valid = false;
    }
    // With the editor disabled, only control characters other than Backspace pass.
    if (!FEditorEnabled && (!control || k == 8 || key == QLatin1Char('.')))
        valid = false;
    return valid;
}

void TZedSpinEdit::InsertLimited(const QString& s)
{
    QString ins = s;
    if (FMaxLength > 0) {
        // room counts what fits once the selection is replaced. For example, max 5, text "1234"
        // with one character selected gives room 2, and a longer insert is cut to 2 characters.
        const int room = FMaxLength - (int(text().size()) - int(selectedText().size()));
        if (room <= 0) {
            QApplication::beep();
            return;
        }
        ins = ins.left(room);
    }
    insert(ins);
}

bool TZedSpinEdit::HandleCharacter(QKeyEvent* e)
{
    const QString s = e->text();
    const bool backspace = e->key() == Qt::Key_Backspace;
    // Only single printable characters without Ctrl, and Backspace, are handled here; everything
    // else goes on to QLineEdit.
    if (!backspace && (s.size() != 1 || s.at(0).unicode() < 0x20 || (e->modifiers() & Qt::ControlModifier)))
        return false;
    QChar key = backspace ? QChar(8) : s.at(0);
    if (key == QLatin1Char('+'))
        return true;
    // '-' toggles a leading minus wherever the caret is, if the edit is signed and editable, and
    // is dropped otherwise. It goes through the usual checks only as the date separator in date
    // mode.
    if (key == QLatin1Char('-') && !(FSpinType == sptDate && DateSeparator() == QLatin1Char('-'))) {
        if (FSigned && FEditorEnabled && !isReadOnly()) {
            const int c = cursorPosition();
            QString t = text();
            if (t.startsWith(QLatin1Char('-'))) {
                t.remove(0, 1);
                setText(t);
                setCursorPosition(qMax(0, c - 1));
            } else {
                setText(QLatin1Char('-') + t);
                setCursorPosition(c + 1);
            }
            setModified(true);
        }
        return true;
    }
    if (!IsValidChar(key)) {
        QApplication::beep();
        return true;
    }
    // Backspace that passes the checks is left to QLineEdit by returning false.
    if (backspace)
        return false; // the edit's own Backspace handling
    if (isReadOnly())
        return true;
    // IsValidChar may have changed key, so the inserted character can differ from the typed one.
    InsertLimited(QString(key));
    setModified(true);
    return true;
}

void TZedSpinEdit::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl+Enter steps up. Enter moves focus on when FReturnIsTab is set, or else is reported
        // to OnKeyPress as character 13.
        if (ctrl) {
            UpClick();
        } else if (FReturnIsTab) {
            focusNextChild();
        } else {
            QChar c(13);
            if (OnKeyPress)
                OnKeyPress(c);
        }
        e->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int sign = e->key() == Qt::Key_PageUp ? 1 : -1;
        const int selStart = selectionStart(), selLen = selectedText().size(), caret = cursorPosition();
        // Page keys step by the page increment, or smart-step at the caret when smart stepping is
        // on and nothing is selected. On the page-increment branch only integer and float edits
        // change.
        if (!FIncrementSmart || hasSelectedText()) {
            if (FSpinType == sptNormal)
                SetValue(Value() + sign * FIncrementPage);
            else if (FSpinType == sptFloat)
                SetFloatValue(FloatValue() + sign * FIncrementFloatPage);
        } else {
            SmartStep(sign > 0 ? Step::Up : Step::Down);
        }
        // The selection or caret is put back at its old index.
        if (selLen > 0)
            setSelection(selStart, selLen);
        else
            setCursorPosition(qMin(caret, int(text().size())));
        e->accept();
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const Step step = e->key() == Qt::Key_Up ? Step::Up : Step::Down;
        // DoStep is used for a selection, when smart stepping is off, or for types ordered after
        // sptFloat. A smart step only keeps the caret index.
        if (!FIncrementSmart || hasSelectedText() || FSpinType > sptFloat) {
            DoStep(step);
        } else {
            const int caret = cursorPosition();
            SmartStep(step);
            setCursorPosition(qMin(caret, int(text().size())));
        }
        e->accept();
        return;
    }
    case Qt::Key_Delete:
        // Delete is dropped when editing is off or the caret is inside the hex prefix.
        if (!FEditorEnabled || (FSpinType == sptHex && cursorPosition() < 2)) {
            e->accept();
            return;
        }
        break;
    default:
        break;
    }
    // Pasted text is inserted as it is, limited only by FMaxLength.
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) {
        if (FEditorEnabled && !isReadOnly()) {
            if (e->matches(QKeySequence::Cut))
                cut();
            else
                InsertLimited(QApplication::clipboard()->text());
        }
        e->accept();
        return;
    }
    if (HandleCharacter(e)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

// --- focus, layout, label

void TZedSpinEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // Text is selected on focus when FAutoSelect is set, except after a mouse click into an
    // editable edit, which keeps the clicked caret.
    if (FAutoSelect && !(e->reason() == Qt::MouseFocusReason && FEditorEnabled))
        selectAll();
    if (FFocusColor.isValid()) {
        // The current Base colour is saved so that focus out can restore it.
        FNormalColor = palette().color(QPalette::Base);
        QPalette pal = palette();
        pal.setColor(QPalette::Base, FFocusColor);
        setPalette(pal);
    }
    update();
    if (OnEnter)
        OnEnter();
}

void TZedSpinEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // On leaving, an out-of-range value is written back clamped. Hex text is always rewritten in
    // its standard form. Time text is left as typed.
    switch (FSpinType) {
    case sptNormal:
        if (CheckValue(RawValue()) != RawValue())
            SetValue(RawValue());
        break;
    case sptFloat:
        if (CheckFloat(RawFloatValue()) != RawFloatValue())
            SetFloatValue(RawFloatValue());
        break;
    case sptDate:
        if (CheckDate(RawDateValue()) != RawDateValue())
            SetDateValue(RawDateValue());
        break;
    case sptHex:
        SetHexValue(CheckValue(RawHexValue()));
        break;
    case sptTime:
        break;
    }
    if (FFocusColor.isValid() && FNormalColor.isValid()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Base, FNormalColor);
        setPalette(pal);
    }
    update();
    if (OnExit)
        OnExit();
}

void TZedSpinEdit::enterEvent(QEnterEvent* e)
{
    QLineEdit::enterEvent(e);
    // With FAutoFocus on, the edit takes focus when the mouse enters it.
    if (FAutoFocus && isEnabled() && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void TZedSpinEdit::LayoutButton()
{
    const int bw = FButton->width();
    const int margin = FFlat ? 2 : 0;
    // Framed, the button sits one pixel inside the top, right and bottom; flat, it takes the full
    // height, 2 pixels from the right edge. The right text margin keeps the text clear of it.
    FButton->setGeometry(width() - bw - margin - (FFlat ? 0 : 1), FFlat ? 0 : 1, bw, height() - (FFlat ? 0 : 2));
    setTextMargins(margin, 0, bw + 2, 0);
}

void TZedSpinEdit::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    LayoutButton();
    PlaceLabel();
}

void TZedSpinEdit::moveEvent(QMoveEvent* e)
{
    QLineEdit::moveEvent(e);
    PlaceLabel();
}

void TZedSpinEdit::changeEvent(QEvent* e)
{
    QLineEdit::changeEvent(e);
    // The label follows the edit's enabled state unless FLabelAlwaysEnabled is set.
    if (e->type() == QEvent::EnabledChange && FLabel && !FLabelAlwaysEnabled)
        FLabel->setEnabled(isEnabled());
    // The label shares the edit's parent, so it moves to the new parent with the edit.
    if (e->type() == QEvent::ParentChange && FLabel) {
        FLabel->setParent(parentWidget());
        PlaceLabel();
    }
}

void TZedSpinEdit::showEvent(QShowEvent* e)
{
    QLineEdit::showEvent(e);
    if (FLabel)
        FLabel->show();
}

void TZedSpinEdit::hideEvent(QHideEvent* e)
{
    QLineEdit::hideEvent(e);
    // The label hides only when the edit itself is hidden, not when an ancestor is hidden.
    if (FLabel && !isVisibleTo(parentWidget()))
        FLabel->hide();
}

void TZedSpinEdit::paintEvent(QPaintEvent* e)
{
    QLineEdit::paintEvent(e);
    // Extra drawing is needed only for flat mode (an underline up to the button) or for a focused
    // edit with a focus border colour.
    if (!FFlat && !(hasFocus() && FFocusBorderColor.isValid()))
        return;
    QPainter p(this);
    if (FFlat) {
        p.setPen(FFlatLineColor);
        p.drawLine(0, height() - 1, width() - FButton->width() - 4, height() - 1);
    }
    if (hasFocus() && FFocusBorderColor.isValid()) {
        p.setPen(FFocusBorderColor);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

QString TZedSpinEdit::LabelCaption() const { return FLabel ? FLabel->text() : QString(); }

void TZedSpinEdit::SetLabelCaption(const QString& caption)
{
    if (!FLabel) {
        // The label is created with the first caption, on the edit's parent so it can sit outside
        // the edit; with no parent it is a top-level widget.
        FLabel = new QLabel(parentWidget());
        FLabel->setBuddy(this);
        FLabel->setFont(FLabelFont);
        FLabel->setEnabled(isEnabled() || FLabelAlwaysEnabled);
        FLabel->setVisible(isVisibleTo(parentWidget()) || !parentWidget());
    }
    FLabel->setText(caption);
    FLabel->adjustSize();
    PlaceLabel();
}

void TZedSpinEdit::SetLabelPosition(TLabelPosition p)
{
    FLabelPosition = p;
    PlaceLabel();
}

void TZedSpinEdit::SetLabelMargin(int m)
{
    FLabelMargin = m;
    PlaceLabel();
}

void TZedSpinEdit::PlaceLabel()
{
    if (!FLabel)
        return;
    FLabel->setAutoFillBackground(!FLabelTransparent);
    const int w = FLabel->width(), h = FLabel->height();
    // The left positions subtract the text width t, so the text ends m pixels left of the edit.
    // The *Left variants subtract only m, which puts the label's left edge m pixels left of the
    // edit.
    const int t = FLabel->fontMetrics().horizontalAdvance(FLabel->text());
    const int L = x(), T = y(), W = width(), H = height(), m = FLabelMargin;
    // Lines up the label's centre with the edit's; for example, an edit at x 100, width 80, and a
    // label 40 wide gives 120.
    const int center = W > w ? L + (W - w) / 2 : L - (w - W) / 2;
    int top = T, left = L;
    switch (FLabelPosition) {
    case lpLeftTop: top = T; left = L - t - m; break;
    case lpLeftCenter: top = T + (H - h) / 2; left = L - t - m; break;
    case lpLeftBottom: top = T + H - h; left = L - t - m; break;
    case lpTopLeft: top = T - h - m; left = L; break;
    case lpBottomLeft: top = T + H + m; left = L; break;
    case lpLeftTopLeft: top = T; left = L - m; break;
    case lpLeftCenterLeft: top = T + (H - h) / 2; left = L - m; break;
    case lpLeftBottomLeft: top = T + H - h; left = L - m; break;
    case lpTopCenter: top = T - h - m; left = center; break;
    case lpBottomCenter: top = T + H + m; left = center; break;
    }
    FLabel->move(left, top);
    // A changed label font is applied and the label resized here, which is what SetLabelFont
    // relies on.
    if (FLabel->font() != FLabelFont) {
        FLabel->setFont(FLabelFont);
        FLabel->adjustSize();
    }
}
