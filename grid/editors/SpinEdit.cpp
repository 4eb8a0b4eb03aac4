/*
 * Implements a spin edit: a QLineEdit whose text holds an integer, a float, a date or a time, with
 * a TVidAvezButton pair laid over its right edge. The pair's clicks reach the edit through
 * OnUpClick and OnDownClick, which call StepUp and StepDown. Those parse the text with the current
 * type's reader, change the value, clamp it and write the text back in the form set by Locale.
 * Typed keys pass the step keys, OnKeyDown, HandleKey, AcceptsChar and OnKeyPress before QLineEdit
 * sees them, and a refused character calls Beep. FitText and focus loss pull out-of-range values
 * back within the bounds.
 */
#include "grid/editors/SpinEdit.h"
#include "grid/editors/TypedText.h"
#include <QRegularExpression>
#include <QLocale>

#include "platform/graphics/SpinRepeatButton.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <cmath>

namespace grid::editors {

namespace {
// A function-local static, so the hook exists on first use whatever the order of static
// initialisation; it stays empty until SetBeepHook fills it.
std::function<void()>& beepHook()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace

// An empty hook, as at start or after SetBeepHook with an empty function, falls back to the system
// beep.
void Beep()
{
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}

// Passing an empty function restores the system beep.
void SetBeepHook(std::function<void()> hook) { beepHook() = std::move(hook); }

// ================================================================== TVidAvezButton

QPixmap VidAvezGlyph(bool up)
{
    // A black arrow of four rows centred in 9 x 6, on the button colour made transparent.
    QImage img(9, 6, QImage::Format_Indexed8);
    // Index 0 is fully transparent and index 1 is opaque black; fill(0) clears the whole image
    // before the arrow rows are set.
    img.setColorTable({qRgba(0, 0, 0, 0), qRgb(0, 0, 0)});
    img.fill(0);
    // Each row is one pixel narrower at both ends: row 0 spans x 1..7 and row 3 only x 4. The up
    // arrow puts row 0 at y 4, so its tip is at y 1. The down arrow puts row 0 at y 1, so its tip
    // is at y 4. Rows y 0 and y 5 stay empty.
    for (int row = 0; row < 4; ++row) {
        const int y = up ? 4 - row : 1 + row;
        for (int x = 1 + row; x <= 7 - row; ++x)
            img.setPixel(x, y, 1);
    }
    return QPixmap::fromImage(img);
}

// The glyph getters and setters below hold no state of their own and pass straight through to the
// two buttons.
QPixmap TVidAvezButton::UpGlyph() const { return m_up->Glyph(); }
QPixmap TVidAvezButton::DownGlyph() const { return m_down->Glyph(); }
int TVidAvezButton::UpNumGlyphs() const { return m_up->NumGlyphs(); }
int TVidAvezButton::DownNumGlyphs() const { return m_down->NumGlyphs(); }
void TVidAvezButton::SetUpNumGlyphs(int value) { m_up->SetNumGlyphs(value); }
void TVidAvezButton::SetDownNumGlyphs(int value) { m_down->SetNumGlyphs(value); }

// A null pixmap restores the drawn arrow and resets the image count to 1 to match it. A non-null
// one leaves the count as it was, so a multi-image glyph needs SetUpNumGlyphs as well.
void TVidAvezButton::SetUpGlyph(const QPixmap& value)
{
    if (value.isNull()) {
        m_up->SetGlyph(VidAvezGlyph(true));
        m_up->SetNumGlyphs(1);
    } else {
        m_up->SetGlyph(value);
    }
}

// Same rule as SetUpGlyph, for the down button.
void TVidAvezButton::SetDownGlyph(const QPixmap& value)
{
    if (value.isNull()) {
        m_down->SetGlyph(VidAvezGlyph(false));
        m_down->SetNumGlyphs(1);
    } else {
        m_down->SetGlyph(value);
    }
}

TVidAvezButton::TVidAvezButton(QWidget* parent) : TGuardedEvents(parent)
{
    // Both buttons are Qt children of the pair, so they are deleted with it.
    m_up = new DAvoRorurAroruDadaze(this);
    m_down = new DAvoRorurAroruDadaze(this);
    m_up->setObjectName(QStringLiteral("UpButton"));
    m_down->setObjectName(QStringLiteral("DownButton"));
    for (DAvoRorurAroruDadaze* b : {m_up, m_down}) {
        b->SetAllowTimer(true);
        // One lambda serves both buttons and compares b to pick the callback; a callback left
        // empty makes the click do nothing.
        connect(b, &QAbstractButton::clicked, this, [this, b] {
            if (b == m_up && OnUpClick)
                OnUpClick();
            else if (b == m_down && OnDownClick)
                OnDownClick();
        });
        // In QAbstractButton, pressed fires on the press and clicked on the release, so focus and
        // the focus mark move before the step runs.
        connect(b, &QAbstractButton::pressed, this, [this, b] { arrowPressed(b); });
    }
    m_up->SetButtonDirection(bdUp);
    m_down->SetButtonDirection(bdDown);
    // Null pixmaps install the default arrows with one image each.
    SetUpGlyph(QPixmap());
    SetDownGlyph(QPixmap());
    // m_focused must be set before any key or focus event, since those handlers dereference it.
    m_focused = m_up;
    // With NoFocus the pair takes no keyboard focus, and setFocusedArrow returns at once, so no
    // focus mark is shown.
    setFocusPolicy(Qt::NoFocus);
    resize(15, 25);
}

// An unchanged direction returns early. Otherwise the width becomes 20 for horizontal or 15 for
// vertical, the height is kept, and the buttons are laid out at once.
void TVidAvezButton::SetDirection(TSpinDirection value)
{
    if (value == m_direction)
        return;
    m_direction = value;
    if (value == spHorizontal) {
        m_up->SetButtonDirection(bdRight);
        m_down->SetButtonDirection(bdLeft);
        resize(20, height());
    } else {
        m_up->SetButtonDirection(bdUp);
        m_down->SetButtonDirection(bdDown);
        resize(15, height());
    }
    AdjustButtonBounds(width(), height());
}

// Vertical with height 25: up gets y 0 with height 12, and down starts at y 11 with height 14, so
// the two buttons share row 11. Horizontal with width 20: down gets x 0..9, and up starts at x 11
// with width 10. The returned size carries any raised width.
QSize TVidAvezButton::AdjustButtonBounds(int width, int height)
{
    if (m_direction == spVertical) {
        width = std::max(width, 15);
        const int upHeight = height / 2;
        m_up->setGeometry(0, 0, width, upHeight);
        m_down->setGeometry(0, upHeight - 1, width, height - upHeight + 1);
    } else {
        width = std::max(width, 20);
        m_down->setGeometry(0, 0, width / 2, height);
        m_up->setGeometry(width / 2 + 1, 0, width / 2, height);
    }
    return QSize(width, height);
}

void TVidAvezButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // When the width was raised, resize triggers another resizeEvent; that one finds the sizes
    // equal, which ends the repetition.
    const QSize s = AdjustButtonBounds(width(), height());
    if (s != size())
        resize(s);
}

// Only moves the drawn mark. The mark shows only while the pair itself has focus, and nothing is
// tracked under NoFocus.
void TVidAvezButton::setFocusedArrow(DAvoRorurAroruDadaze* button)
{
    if (focusPolicy() == Qt::NoFocus || button == m_focused)
        return;
    m_focused->SetFocusShown(false);
    m_focused = button;
    if (hasFocus())
        m_focused->SetFocusShown(true);
}

void TVidAvezButton::arrowPressed(DAvoRorurAroruDadaze* button)
{
    setFocusedArrow(button);
    // Focus goes to FocusControl when it can take it, otherwise to the pair. In a spin edit that
    // is the edit, focused with MouseFocusReason, which its focusInEvent checks for.
    if (FocusControl && FocusControl->focusPolicy() != Qt::NoFocus && !FocusControl->hasFocus())
        FocusControl->setFocus(Qt::MouseFocusReason);
    else if (focusPolicy() != Qt::NoFocus && !hasFocus())
        setFocus(Qt::MouseFocusReason);
}

// Reaches here only when the pair has focus. Space clicks the marked arrow, while Up and Down
// first move the mark to their arrow; other keys go to QWidget.
void TVidAvezButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space: m_focused->click(); return;
    case Qt::Key_Up: setFocusedArrow(m_up); m_up->click(); return;
    case Qt::Key_Down: setFocusedArrow(m_down); m_down->click(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void TVidAvezButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_focused->SetFocusShown(true);
}

void TVidAvezButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_focused->SetFocusShown(false);
}

// ================================================================== DAveVevaDiza

TEditorLocale TEditorLocale::FromSystem()
{
    // Only the first character of each QLocale separator string is kept; an empty string leaves
    // that field at its default.
    const QLocale sys = QLocale::system();
    TEditorLocale l;
    if (!sys.decimalPoint().isEmpty())
        l.decimalSeparator = sys.decimalPoint().at(0);
    if (!sys.groupSeparator().isEmpty())
        l.thousandSeparator = sys.groupSeparator().at(0);
    // The short date with a four-digit year (as "dd.MM.yyyy" of German settings).
    QString date = sys.dateFormat(QLocale::ShortFormat);
    // The look-around stops matching next to another y, so "dd.MM.yy" becomes "dd.MM.yyyy" while
    // an existing "yyyy" is left as it is.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    date.replace(twoDigitYear, QStringLiteral("yyyy"));
    if (!date.isEmpty())
        l.shortDateFormat = date;
    // Takes the first non-letter of the date format, e.g. '.' in "dd.MM.yyyy"; a format without
    // one keeps the default separator.
    for (const QChar c : date)
        if (!c.isLetter()) {
            l.dateSeparator = c;
            break;
        }
    for (const QChar c : sys.timeFormat(QLocale::ShortFormat))
        if (!c.isLetter() && !c.isSpace()) {
            l.timeSeparator = c;
            break;
        }
    // The time text is always 24-hour with seconds, e.g. "HH:mm:ss", whatever the system's own
    // time pattern is; only the separator is taken from it.
    l.timeFormat = QStringLiteral("HH%1mm%1ss").arg(l.timeSeparator);
    return l;
}

// Locale is set in the initialiser list, before setText and the step code can read it.
DAveVevaDiza::DAveVevaDiza(QWidget* parent) : TGuardedEvents(parent), Locale(TEditorLocale::FromSystem())
{
    m_button = new TVidAvezButton(this);
    m_button->FocusControl = this;
    m_button->OnUpClick = [this] { StepUp(); };
    m_button->OnDownClick = [this] { StepDown(); };
    // With equal bounds ClampDate returns any date unchanged, so dates are unbounded until the two
    // bounds are set apart.
    MinDateValue = MaxDateValue = QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    setText(QStringLiteral("0"));
    layoutButton();
}

void DAveVevaDiza::SetSpinType(TVidAvezType value)
{
    // The text is rewritten in the new type's form.
    switch (value) {
    // Each case reads the current text with the new type's reader before switching, then writes it
    // in the new form. For example, a date text switched to sptNormal fails toInt and becomes
    // MinValue.
    case sptNormal: { const int v = Value(); m_spinType = value; SetValue(v); break; }
    case sptFloat: { const double v = FloatValue(); m_spinType = value; SetFloatValue(v); break; }
    case sptDate: { const QDateTime v = DateValue(); m_spinType = value; SetDateValue(v); break; }
    case sptTime: { const QTime v = TimeValue(); m_spinType = value; SetTimeValue(v); break; }
    }
}

void DAveVevaDiza::SetPrecision(int value)
{
    // The value is read before the precision changes, and the text is rewritten only for the float
    // type.
    const double v = FloatValue();
    m_precision = value;
    if (m_spinType == sptFloat)
        SetFloatValue(v);
}

void DAveVevaDiza::SetDirection(TSpinDirection value)
{
    m_button->SetDirection(value);
    layoutButton();
}

void DAveVevaDiza::SetEditAlign(TEditAlign value)
{
    m_editAlign = value;
    const Qt::Alignment h = value == eaRight ? Qt::AlignRight : value == eaCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    setAlignment(h | Qt::AlignVCenter);
}

void DAveVevaDiza::SetSpinFlat(bool value)
{
    m_spinFlat = value;
    m_button->UpButton()->SetFlat(value);
    m_button->DownButton()->SetFlat(value);
}

void DAveVevaDiza::SetSpinTransparent(bool value)
{
    m_spinTransparent = value;
    m_button->UpButton()->SetTransparent(value);
    m_button->DownButton()->SetTransparent(value);
    layoutButton();
}

// Equal bounds mean no clamping, e.g. Min = Max = 0 lets 5000 through. With 0..100, 150 becomes
// 100 and -3 becomes 0.
int DAveVevaDiza::ClampValue(int v) const
{
    if (MinValue == MaxValue)
        return v;
    return v < MinValue ? MinValue : v > MaxValue ? MaxValue : v;
}

double DAveVevaDiza::ClampFloat(double v) const
{
    if (MinFloatValue == MaxFloatValue)
        return v;
    return v < MinFloatValue ? MinFloatValue : v > MaxFloatValue ? MaxFloatValue : v;
}

QDateTime DAveVevaDiza::ClampDate(const QDateTime& v) const
{
    if (MinDateValue == MaxDateValue)
        return v;
    return v < MinDateValue ? MinDateValue : v > MaxDateValue ? MaxDateValue : v;
}

bool DAveVevaDiza::FitText()
{
    const QString t = text().trimmed();
    switch (m_spinType) {
    case sptNormal: {
        if (t.isEmpty())
            return true;
        // Allows only an optional sign and ASCII digits, so "1.5" and "1 000" return false.
        static const QRegularExpression integer(QStringLiteral("^[-+]?[0-9]+$"));
        if (!integer.match(t).hasMatch())
            return false;
        bool ok = false;
        // For example, "99999999999999999999" fails toLongLong and becomes the qlonglong maximum.
        // That is clamped to 2147483647, then by ClampValue to 100 with bounds 0..100.
        qlonglong v = t.toLongLong(&ok);
        if (!ok)   // more digits than any integer: the nearest end of the range
            v = t.startsWith(QLatin1Char('-')) ? std::numeric_limits<qlonglong>::min() : std::numeric_limits<qlonglong>::max();
        const int fitted = ClampValue(int(std::clamp<qlonglong>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
        // Rewrites only when the canonical form differs: "+5" or "007" becomes "5", while an
        // in-range "5" is left untouched.
        if (QString::number(fitted) != t)
            SetValue(fitted);
        return true;
    }
    case sptFloat: {
        if (t.isEmpty())
            return true;
        QString n = t;
        n.remove(Locale.thousandSeparator);
        n.replace(Locale.decimalSeparator, QLatin1Char('.'));
        bool ok = false;
        const double v = n.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        // Only an out-of-range value is rewritten; an in-range text keeps its own spelling.
        if (ClampFloat(v) != v)
            SetFloatValue(v);
        return true;
    }
    case sptDate: {
        if (t.isEmpty() || t == QLatin1String("0"))
            return true;
        // Only the date is read; the time becomes midnight.
        const QDate d = QDate::fromString(t, Locale.shortDateFormat);
        if (!d.isValid())
            return false;
        const QDateTime v(d, QTime(0, 0));
        if (ClampDate(v) != v)
            SetDateValue(v);
        return true;
    }
    case sptTime:
        // Time texts are only checked, never rewritten.
        return t.isEmpty() || QTime::fromString(t, Locale.timeFormat).isValid();
    }
    return true;
}

int DAveVevaDiza::Value() const
{
    bool ok = false;
    const int v = text().trimmed().toInt(&ok);
    // An unreadable or empty text reads as MinValue.
    return ok ? v : MinValue;
}

void DAveVevaDiza::SetValue(int value)
{
    setText(QString::number(ClampValue(value)));
    if (!m_editorEnabled)
        selectAll();
}

double DAveVevaDiza::FloatValue() const
{
    QString t = text().trimmed();
    t.remove(Locale.thousandSeparator);
    t.replace(Locale.decimalSeparator, QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // An unreadable text reads as the float minimum (not the integer one).
    return ok ? v : MinFloatValue;
}

// Precision 0 gives the shortest form up to 15 significant digits, e.g. 0.1 + 0.2 gives "0.3".
// Precision 2 gives fixed "3.14". The '.' is then swapped for the locale's decimal separator.
QString DAveVevaDiza::formatFloat(double v) const
{
    QString s = m_precision != 0 ? QString::number(v, 'f', m_precision) : QString::number(v, 'g', 15);
    s.replace(QLatin1Char('.'), Locale.decimalSeparator);
    return s;
}

void DAveVevaDiza::SetFloatValue(double value) { setText(formatFloat(ClampFloat(value))); }

QDateTime DAveVevaDiza::DateValue() const
{
    const QString t = text().trimmed();
    // Empty or "0" reads as the current date and time, not as midnight.
    if (t.isEmpty() || t == QLatin1String("0"))
        return QDateTime::currentDateTime();
    const QDate d = QDate::fromString(t, Locale.shortDateFormat);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : MinDateValue;
}

void DAveVevaDiza::SetDateValue(const QDateTime& value)
{
    // setText moves the caret to the end, so the old position is restored; this keeps the caret in
    // the field being stepped. It is capped at the new length.
    const int caret = cursorPosition();
    setText(ClampDate(value).date().toString(Locale.shortDateFormat));
    setCursorPosition(std::min(caret, int(text().size())));
}

QTime DAveVevaDiza::TimeValue() const
{
    const QTime t = QTime::fromString(text().trimmed(), Locale.timeFormat);
    return t.isValid() ? t : QTime(0, 0);
}

void DAveVevaDiza::SetTimeValue(const QTime& value)
{
    const int caret = cursorPosition();
    setText(value.toString(Locale.timeFormat));
    setCursorPosition(std::min(caret, int(text().size())));
}

// With "12:34:56" the separators sit at 2 and 5. A caret at 0..2 gives field 0, 3..5 gives 1, and
// 6 onwards gives 2. A text without separators always gives 2, and a selection uses its start.
int DAveVevaDiza::fieldUnderCaret(QChar separator) const
{
    const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
    const QString t = text();
    const int first = t.indexOf(separator);
    const int second = first >= 0 ? t.indexOf(separator, first + 1) : -1;
    if (first >= 0 && caret < first + 1)
        return 0;
    if (second >= 0 && caret < second + 1)
        return 1;
    return 2;
}

void DAveVevaDiza::step(int direction)
{
    // Read-only refuses arrow and key steps alike with a beep.
    if (isReadOnly()) {
        Beep();
        return;
    }
    switch (m_spinType) {
    case sptNormal: {
        // Without bounds the value stops at the ends of the integer range instead of wrapping.
        const qint64 next = qint64(Value()) + qint64(direction) * Increment;
        SetValue(int(std::clamp<qint64>(next, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
        break;
    }
    case sptFloat:
        // SetFloatValue applies the bounds.
        SetFloatValue(FloatValue() + direction * IncrementFloat);
        break;
    case sptDate: {
        const QString f = Locale.shortDateFormat.toUpper();
        // For "MM/dd/yyyy", M sits at 0 and D at 3, so monthFirst is true.
        const bool monthFirst = f.indexOf(QLatin1Char('M')) < f.indexOf(QLatin1Char('D'));
        const int field = fieldUnderCaret(Locale.dateSeparator);
        QDate d = DateValue().date();
        // Field 2 always steps the year. Field 0 steps the month when monthFirst, and field 1
        // otherwise. For "dd.MM.yyyy" with the caret in MM, the field is 1, monthFirst is false,
        // and the month changes.
        if (field == 2)
            d = d.addYears(direction);   // 29 February gives 28 February in other years
        else if ((field == 0) == monthFirst)
            d = d.addMonths(direction);  // the day is cut to the target month
        else
            d = d.addDays(direction);
        SetDateValue(QDateTime(d, QTime(0, 0)));
        break;
    }
    case sptTime: {
        // Seconds per field: hours, minutes, seconds.
        static const int seconds[3] = {3600, 60, 1};
        const int field = fieldUnderCaret(Locale.timeSeparator);
        SetTimeValue(TimeValue().addSecs(direction * seconds[field]));   // wraps around midnight
        break;
    }
    }
}

void DAveVevaDiza::StepUp() { step(1); }
void DAveVevaDiza::StepDown() { step(-1); }

bool DAveVevaDiza::AcceptsChar(QChar ch)
{
    const QChar dec = Locale.decimalSeparator, tho = Locale.thousandSeparator, ts = Locale.timeSeparator,
                ds = Locale.dateSeparator, minus = QLatin1Char('-');
    // Code 8 is backspace, which keyPressEvent maps the Backspace key to.
    if (ch == QChar(8))
        return m_editorEnabled;   // the text cannot be deleted when typing is off
    // Control characters below 32 pass here except 13, carriage return.
    bool ok = ch == dec || ch == tho || ch == ts || ch == ds || ch == minus || ch.isDigit()
              || (ch.unicode() < 32 && ch.unicode() != 13);
    // A separator that is also a sign or number separator is allowed in every type but one;
    // otherwise only in its own type. So ':' as time separator passes only in sptTime, and a '-'
    // date separator passes everywhere except sptTime.
    auto special = [&](QChar c) { return c == dec || c == tho || c == minus || c == QLatin1Char('+'); };
    if (ch == ts && ok) {
        if (special(ts))
            ok = m_spinType != sptDate;
        else
            ok = m_spinType == sptTime;
    }
    // When both separators are the same character, the time rule alone decides.
    if (ch == ds && ok && ch != ts) {
        if (special(ds))
            ok = m_spinType != sptTime;
        else
            ok = m_spinType == sptDate;
    }
    const QString t = text();
    const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
    const int selLength = hasSelectedText() ? int(selectedText().size()) : 0;
    if (ok && ch == minus && !SignFits(t, caret, selLength, caret))
        ok = false;
    // Integers keep only digits and minus, which also refuses the control characters let through
    // above.
    if (ok && m_spinType == sptNormal && !(ch == minus || ch.isDigit()))
        ok = false;
    // Carriage return and escape skip the float checks.
    if (ok && m_spinType == sptFloat && ch.unicode() != 13 && ch.unicode() != 27) {
        if (ch == tho && ch != dec)
            ok = false;
        else if (ch == dec && !SeparatorFits(t, caret, selLength, dec))
            ok = false;
        else if (m_precision > 0 && !hasSelectedText()) {
            const int p = int(t.indexOf(dec)) + 1;
            if (p > 0 && cursorPosition() >= p && t.size() >= p + m_precision)
                ok = false;
        }
    }
    // A third time separator is refused.
    if (ok && m_spinType == sptTime && ch == ts && t.count(ts) >= 2)
        ok = false;
    // With typing off, printable characters and '.' are refused, while control characters still
    // pass.
    if (ok && !m_editorEnabled && (ch.unicode() >= 32 || ch == QLatin1Char('.')))
        ok = false;
    return ok;
}

void DAveVevaDiza::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Step keys act before OnKeyDown or HandleKey see them.
    if (key == Qt::Key_Up || key == Qt::Key_PageUp) {
        StepUp();
        return;
    }
    if (key == Qt::Key_Down || key == Qt::Key_PageDown) {
        StepDown();
        return;
    }
    if (OnKeyDown) {
        int k = key;
        OnKeyDown(this, k, event->modifiers());
        // OnKeyDown consumes the key by setting it to 0; any other change to it is ignored.
        if (k == 0)
            return;
    }
    if (HandleKey(event))
        return;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ReturnIsTab) {
        focusNextChild();
        return;
    }
    // With typing off, keys that delete or paste text are dropped quietly.
    if (!m_editorEnabled
        && (key == Qt::Key_Delete || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
            || event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord))) {
        return;
    }
    if ((event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) && isReadOnly())
        return;
    QString typed = event->text();
    // Backspace is turned into code 8 so AcceptsChar can decide on it.
    if (key == Qt::Key_Backspace)
        typed = QString(QChar(8));
    // Control combinations skip the character filter and go to QLineEdit.
    if (!typed.isEmpty() && !(event->modifiers() & Qt::ControlModifier)) {
        QChar ch = typed.at(0);
        if (ch == QLatin1Char('.') && (event->modifiers() & Qt::KeypadModifier) && ExcelStyleDecimalSeparator)
            ch = Locale.decimalSeparator;
        if (!AcceptsChar(ch)) {
            Beep();
            return;
        }
        if (OnKeyPress) {
            OnKeyPress(this, ch);
            // OnKeyPress may replace the character, or set it to null to consume it.
            if (ch.isNull())
                return;
        }
        // QLineEdit would insert the event's own text, so a changed printable character is
        // inserted here instead, e.g. a keypad '.' turned into ','.
        if (ch != typed.at(0) && ch.unicode() >= 32) {
            insert(QString(ch));
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void DAveVevaDiza::contextMenuEvent(QContextMenuEvent* event)
{
    // With typing off, the menu is suppressed entirely.
    if (!m_editorEnabled)
        return;   // no paste or cut by the menu either
    QLineEdit::contextMenuEvent(event);
}

void DAveVevaDiza::layoutButton()
{
    // The pair takes the full height at the right edge, and the right text margin of w + 2 keeps
    // text from running under it.
    const int w = m_button->Direction() == spHorizontal ? 20 : 15;
    m_button->setGeometry(width() - w, 0, w, height());
    setTextMargins(1, 0, w + 2, 0);
}

int DAveVevaDiza::MinEditHeight() const
{
    const int h = QFontMetrics(font()).height();
    // For example, font height 16 and SystemFontTextHeight 13 give 16 + 3 + 2 + 4 = 25 with a
    // frame.
    return h + std::min(h, SystemFontTextHeight()) / 4 + 2 + (hasFrame() ? 4 : 0);
}

void DAveVevaDiza::resizeEvent(QResizeEvent* event)
{
    // Laid out at once for the raised height: a hidden control gets no second resize event.
    if (height() < MinEditHeight())
        resize(width(), MinEditHeight());
    // QLineEdit resizes first, so layoutButton uses the new width.
    QLineEdit::resizeEvent(event);
    layoutButton();
}

void DAveVevaDiza::focusInEvent(QFocusEvent* event)
{
    if (!AutoSelect && SelectsOnFocusByItself(event->reason())) {
        // QLineEdit selects all for some focus reasons; passing OtherFocusReason keeps it from
        // selecting.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
        return;
    }
    QLineEdit::focusInEvent(event);
    // A press on the arrows focuses the edit too; stepping rewrites the text, so the selection made
    // here does not outlive it.
    const bool leftPressHere = event->reason() == Qt::MouseFocusReason && (QApplication::mouseButtons() & Qt::LeftButton);
    if (!AutoSelect)
        return;
    if (!leftPressHere)
        selectAll();
    else if (!m_editorEnabled)
        // Not typable: the whole value is selected also after a click, once the press that brought
        // the focus has placed its caret.
        QTimer::singleShot(0, this, [this] {
            if (hasFocus())
                selectAll();
        });
}

void DAveVevaDiza::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A value outside its bounds is written back clamped.
    switch (m_spinType) {
    // Integers: an unreadable text reads as MinValue, which the clamp leaves alone with bounds
    // such as 0..100, so such a text is not rewritten here.
    case sptNormal: { const int v = Value(); if (ClampValue(v) != v) SetValue(v); break; }
    case sptFloat: { const double v = FloatValue(); if (ClampFloat(v) != v) SetFloatValue(v); break; }
    case sptDate: {
        // An empty text stays empty (it reads as now, which is inside any bounds check's reach).
        if (text().trimmed().isEmpty())
            break;
        const QDateTime v = DateValue();
        if (ClampDate(v) != v)
            SetDateValue(v);
        break;
    }
    // Times have no bounds, so nothing is rewritten.
    case sptTime: break;
    }
}

} // namespace grid::editors
