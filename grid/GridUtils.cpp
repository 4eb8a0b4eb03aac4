/*
 * Shared helpers for a grid control: packing colours and painting gradients, reading and cleaning
 * numbers and dates, classifying and converting cell text, matching filter expressions,
 * printf-style number formatting, and drawing small cell decorations. One process-wide GridLocale
 * holds the shared state. It is built from the system locale on first use and can be replaced with
 * SetGridLocale, and every number, date and filter comparison reads it, so replacing it changes
 * how all later text is read. Filtering runs from MatchFilterExpression, which splits the
 * expression into conditions, to MatchFilterCondition, which upper-cases when case-insensitive, to
 * matchConditionText, which chooses between compareOperand and wildcard. Several text helpers
 * return 1-based positions, with 0 meaning not found.
 */
#include "grid/GridUtils.h"

#include "platform/graphics/VisualStyles.h"

#include <QFontMetrics>
#include <QLocale>
#include <QWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace grid {

namespace {
// TColor keeps red in the lowest byte, green in the next and blue in the third; rgb, part and make
// convert between that packing and channels.
QColor rgb(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
int part(TColor c, int shift) { return int((c >> shift) & 0xFF); }
TColor make(int r, int g, int b) { return TColor(r & 0xFF) | TColor(g & 0xFF) << 8 | TColor(b & 0xFF) << 16; }
} // namespace

// std::nearbyint follows the current rounding mode, which by default is to nearest with ties to
// even, so 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) { return int(std::nearbyint(value)); }

// Each channel moves from `from` toward `to` by pos/(end-start) of the difference. For example,
// from red 0 to 255 with start 0, end 10 and pos 5 gives 0 + round(127.5) = 128. A missing target
// colour or a zero span yields `from` unchanged.
TColor GradientColorAt(TColor from, TColor to, int start, int end, int pos)
{
    if (to == gfx::clNone || end == start)
        return from;
    const double span = double(end - start);
    int c[3];
    for (int i = 0; i < 3; ++i) {
        const int f = part(from, 8 * i), t = part(to, 8 * i);
        c[i] = f + RoundHalfEven(double(t - f) / span * pos);
    }
    return make(c[0], c[1], c[2]);
}

// Fills rect with `steps` bands of evenly stepped colours, from left to right or from top to
// bottom; a missing target colour gives a single solid fill.
void DrawGradientFill(QPainter& painter, TColor from, TColor to, int steps, const QRect& rect, bool horizontal)
{
    if (to == gfx::clNone) {
        painter.fillRect(rect, rgb(from));
        return;
    }
    if (steps <= 0)
        steps = 1;
    // Each band is drawn one pixel wider than its rounded share so neighbouring bands overlap and
    // rounding leaves no gaps. For example, a width of 100 in 3 steps gives bands 34 wide at
    // offsets 0, 33 and 67.
    const double band = double(horizontal ? rect.width() : rect.height()) / steps;
    const int across = RoundHalfEven(band) + 1;
    painter.save();
    // The clip stops the last band's extra pixel from spilling outside rect; save and restore keep
    // the caller's clip.
    painter.setClipRect(rect, Qt::IntersectClip);
    for (int n = 0; n < steps; ++n) {
        int c[3];
        for (int i = 0; i < 3; ++i) {
            const int f = part(from, 8 * i), t = part(to, 8 * i);
            // Band n takes n/steps of the difference, so the first band is exactly `from` and the
            // last one stops a step short of `to`.
            c[i] = f + RoundHalfEven(double(n) * (t - f) / steps);
        }
        const int offset = RoundHalfEven(n * band);
        const QRect r = horizontal ? QRect(rect.left() + offset, rect.top(), across, rect.height())
                                   : QRect(rect.left(), rect.top() + offset, rect.width(), across);
        painter.fillRect(r, rgb(make(c[0], c[1], c[2])));
    }
    painter.restore();
}



// ================================================================== text and numbers

namespace {
// Created from the system locale on the first call and then overwritten in place by SetGridLocale,
// so every reference from CurrentGridLocale sees later changes.
GridLocale& localeStore()
{
    static GridLocale l = GridLocale::FromSystem();
    return l;
}
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
// Surrounding blanks are allowed, and empty or blank text fails.
bool readInt(const QString& s, int& v)
{
    bool ok = false;
    v = s.trimmed().toInt(&ok);
    return ok && !s.trimmed().isEmpty();
}
} // namespace

// Each separator keeps only the first character of the system string, with "." and "," as
// fallbacks.
GridLocale GridLocale::FromSystem()
{
    const QLocale sys = QLocale::system();
    GridLocale l;
    l.decimalSeparator = sys.decimalPoint().isEmpty() ? QLatin1Char('.') : sys.decimalPoint().at(0);
    l.thousandSeparator = sys.groupSeparator().isEmpty() ? QLatin1Char(',') : sys.groupSeparator().at(0);
    QString fmt = sys.dateFormat(QLocale::ShortFormat);
    // A lone two-digit year field becomes four digits, so "dd/MM/yy" turns into "dd/MM/yyyy" while
    // "yyyy" is left alone.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    fmt.replace(twoDigitYear, QStringLiteral("yyyy"));
    l.shortDateFormat = fmt;
    // The first non-letter of the format becomes the date separator, for example "/" in
    // "dd/MM/yyyy"; a format without one leaves the field as it was.
    for (QChar c : fmt)
        if (!c.isLetter()) {
            l.dateSeparator = c;
            break;
        }
    return l;
}

const GridLocale& CurrentGridLocale() { return localeStore(); }
void SetGridLocale(const GridLocale& locale) { localeStore() = locale; }

// Returns 0 for plain or empty text, 3 for text starting with "=", 5 for packed wide text, 2 for
// text starting with "{\" and 1 for mini-HTML. The checks run in this order, so a leading "=" wins
// over everything else.
int CellTextKind(const QString& text, bool htmlEnabled)
{
    if (text.isEmpty())
        return 0;
    if (text.startsWith(QLatin1Char('=')))
        return 3;
    // PackWideCell writes each character as a high byte and a low byte after a two-character
    // prefix, so indices 2 and 3 hold the first packed character.
    if (IsPackedWideText(text)) {
        // A packed "=" is the two characters 00 3D.
        if (text.size() >= 4 && text[2].unicode() == 0 && text[3] == QLatin1Char('='))
            return 3;
        return 5;
    }
    if (text.startsWith(QLatin1String("{\\")))
        return 2;
    // A mark counts as mini-HTML only as the start of a tag: a ">" follows it ("a<B" is text).
    auto tag = [&text](QLatin1String mark) {
        const qsizetype at = text.indexOf(mark);
        return at >= 0 && text.indexOf(QLatin1Char('>'), at + mark.size()) >= 0;
    };
    // The search is case-sensitive, so "<b>" does not count while "<B>x</B>" does.
    if (htmlEnabled && (tag(QLatin1String("</")) || tag(QLatin1String("<B")) || tag(QLatin1String("<I"))))
        return 1;
    return 0;
}

// A number written with digit groups ("1.000,5" where "." groups thousands and "," separates
// decimals) without its group separators; any other text as it stands.
QString StripDigitGrouping(const QString& text)
{
    // Steps out when there is no group separator, when it equals the decimal separator, or when it
    // does not occur. A leading sign is skipped, and only the part before the first decimal
    // separator is checked for grouping.
    const GridLocale& l = CurrentGridLocale();
    const QChar group = l.thousandSeparator;
    if (group.isNull() || group == l.decimalSeparator || !text.contains(group))
        return text;
    qsizetype end = text.indexOf(l.decimalSeparator);
    if (end < 0)
        end = text.size();
    qsizetype start = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    // Digits, then groups of exactly three digits, each after one separator.
    int run = 0;
    bool firstGroup = true;
    // The first group may hold one to three digits, and every later group exactly three. For
    // example, with "." grouping "1.234.567,89" becomes "1234567,89", while "12.34" or "1.2345"
    // comes back unchanged.
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 128) {
            ++run;
            continue;
        }
        if (c != group || run == 0 || (firstGroup ? run > 3 : run != 3))
            return text;
        firstGroup = false;
        run = 0;
    }
    // A trailing run that is not three digits means the separators were not grouping.
    if (run != 3)
        return text;
    // After the integer part only one decimal separator followed by ASCII digits may appear; the
    // decimal separator itself stays in the result.
    for (qsizetype i = end; i < text.size(); ++i)
        if (!(text[i].isDigit() && text[i].unicode() < 128) && !(i == end && text[i] == l.decimalSeparator))
            return text;
    QString out = text;
    out.remove(group);
    return out;
}

// Returns 0 for an integer (ASCII digits with an optional leading minus), 1 for another number
// written with locale separators, and 2 for anything else, including empty text.
int NumberKind(const QString& text)
{
    if (text.isEmpty())
        return 2;
    const GridLocale& l = CurrentGridLocale();
    // Several group separators make a number only where they group its digits ("12.345.678").
    if ((text.count(l.thousandSeparator) > 1 && StripDigitGrouping(text) == text) || text.count(l.decimalSeparator) > 1
        || text.count(QLatin1Char('-')) > 1)
        return 2;
    // The first pass looks only for the integer form; separators send the text on to the second,
    // stricter pass.
    bool integer = true;
    for (int i = 0; i < text.size(); ++i)
        if (!(isDigit(text[i]) || (text[i] == QLatin1Char('-') && i == 0)))
            integer = false;
    if (integer)
        return 0;
    // In the second pass a minus is accepted only at index 0. A group separator is rejected at the
    // start or fewer than three characters after the previous one, and any other character ends
    // the scan with 2.
    int lastThousand = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isDigit(c) || c == l.decimalSeparator)
            continue;
        if (c == QLatin1Char('-')) {
            if (i != 0)
                return 2;
            continue;
        }
        if (c == l.thousandSeparator) {
            if (i == 0 || (lastThousand >= 0 && i - lastThousand < 3))
                return 2;
            lastThousand = i;
            continue;
        }
        return 2;
    }
    return 1;
}

// Reduces display text to a plain number string with "." as the decimal point. Surrounding
// brackets mean a negative value, as in "(12.50)" giving "-12.50".
QString CleanNumberText(const QString& input)
{
    const GridLocale& l = CurrentGridLocale();
    QString text = input.trimmed();
    bool negative = false;
    if (text.size() >= 2 && text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'))) {
        negative = true;
        text = text.mid(1, text.size() - 2);
    }
    auto numberStart = [&](QChar c) {
        return isDigit(c) || c == QLatin1Char('E') || c == QLatin1Char('e') || c == l.thousandSeparator
               || c == l.decimalSeparator;
    };
    // Prefix characters such as currency signs are dropped until a digit, exponent letter or
    // separator appears, always leaving at least one character, and a "-" among them makes the
    // value negative. For example, with "." grouping and "," decimal, "$ -1.234,5 USD" becomes
    // "-1234.5".
    while (text.size() >= 2 && !numberStart(text[0])) {
        if (text[0] == QLatin1Char('-'))
            negative = true;
        text.remove(0, 1);
    }
    QString out;
    // Copying stops at the first character that cannot belong to a number, which is how trailing
    // units are cut off.
    for (QChar c : text) {
        if (c == l.thousandSeparator)
            continue;
        if (c == l.decimalSeparator)
            out += QLatin1Char('.');
        else if (isDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')
                 || c == QLatin1Char('E') || c == QLatin1Char('e'))
            out += c;
        else
            break;
    }
    return negative ? QLatin1Char('-') + out : out;
}

// Maps the decimal separator to "." and drops group separators; the decimal check comes first, so
// a locale where both are the same character still yields a point.
QString NormalizeNumberSeparators(const QString& text)
{
    const GridLocale& l = CurrentGridLocale();
    QString out;
    for (QChar c : text) {
        if (c == l.decimalSeparator)
            out += QLatin1Char('.');
        else if (c != l.thousandSeparator)
            out += c;
    }
    return out;
}

// Reads a date in the locale's short format and writes `date` only on success. The year is taken
// as written, so "5" means year 5.
bool TextToDateByFormat(const QString& text, QDate& date)
{
    const GridLocale& l = CurrentGridLocale();
    const QStringList parts = text.split(l.dateSeparator);
    if (parts.size() != 3)
        return false;
    // The first D, M and Y in the format give the field order.
    const QString fmt = l.shortDateFormat.toUpper();
    const qsizetype pd = fmt.indexOf(QLatin1Char('D')), pm = fmt.indexOf(QLatin1Char('M')),
                    py = fmt.indexOf(QLatin1Char('Y'));
    if (pd < 0 || pm < 0 || py < 0)
        return false;
    // The rank of each letter gives the position of its part.
    auto rank = [&](qsizetype p) { return int(p > pd) + int(p > pm) + int(p > py); };
    // A field's index is the number of letters that come before it, so "MM/dd/yyyy" reads the day
    // from field 1, the month from field 0 and the year from field 2.
    int d, m, y;
    if (!readInt(parts[rank(pd)], d) || !readInt(parts[rank(pm)], m) || !readInt(parts[rank(py)], y))
        return false;
    // Day and month are rejected early when out of range; QDate then rejects impossible days such
    // as 31 February.
    if (d >= 32 || m > 12)
        return false;
    const QDate result(y, m, d);
    if (!result.isValid())
        return false;
    date = result;
    return true;
}

namespace {
// Reads three numeric fields as day-month-year or month-day-year. Missing or malformed input gives
// a null QDate, but fields that form an impossible date throw EConvertError.
QDate readDmy(const QString& text, bool monthFirst)
{
    QChar sep;
    // The first of "/", "." and "-" found in the text is the separator, checked in that order.
    for (QChar c : {QLatin1Char('/'), QLatin1Char('.'), QLatin1Char('-')})
        if (text.contains(c)) {
            sep = c;
            break;
        }
    if (sep.isNull())
        return QDate();
    const QStringList parts = text.split(sep);
    if (parts.size() != 3)
        return QDate();
    int a, b, y;
    if (!readInt(parts[0], a) || !readInt(parts[1], b) || !readInt(parts[2], y))
        return QDate();
    // Two-digit years 0 to 25 fall in the 2000s and 26 to 99 in the 1900s. For example, "3/4/25"
    // read month-first is 4 March 2025.
    if (y >= 0 && y < 100)
        y += y <= 25 ? 2000 : 1900;
    const int m = monthFirst ? a : b, d = monthFirst ? b : a;
    const QDate date(y, m, d);
    if (!date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return date;
}
} // namespace

QDate USDateToDate(const QString& text) { return readDmy(text, true); }
QDate EUDateToDate(const QString& text) { return readDmy(text, false); }

// True when a date separator appears at index 1 or later and another appears at least two
// characters after it. For example, "1/2/3" passes and "1//3" does not.
bool LooksLikeDate(const QString& text)
{
    const QChar sep = CurrentGridLocale().dateSeparator;
    const qsizetype first = text.indexOf(sep);
    return first >= 1 && text.indexOf(sep, first + 2) > 0;
}

// When exactly one of years, months and days is nonzero, the calendar is used; otherwise `step` is
// rounded and added as days. An impossible result throws EConvertError.
QDate DateSeriesStep(int years, int months, int days, const QDate& date, double step)
{
    QDate result;
    if (days && !years && !months) {
        result = date.addDays(days);
    } else if (years && !months && !days) {
        // The day of the month is kept, so 29 February moved to a non-leap year throws.
        result = QDate(date.year() + years, date.month(), date.day());
    } else if (months && !years && !days) {
        // Months are counted from year zero and then split with floor division so negative totals
        // still land on months 1 to 12. For example, a total of -1 gives year -1 and month 12. A
        // day that does not exist in the target month throws, as with 31 January plus one month.
        const int total = date.year() * 12 + (date.month() - 1) + months;
        const int y = total >= 0 ? total / 12 : (total - 11) / 12;
        result = QDate(y, total - y * 12 + 1, date.day());
    } else {
        result = date.addDays(qint64(std::llround(step)));
    }
    if (!result.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return result;
}

// Equal limits turn clamping off, and each limit applies only when it is positive. For example,
// limits 0 and 10 leave -5 as it is but bring 15 down to 10.
int ClampToLimits(int value, int low, int high)
{
    if (low == high)
        return value;
    if (low > 0 && value < low)
        value = low;
    if (high > 0 && value > high)
        value = high;
    return value;
}

bool IsURLText(const QString& text)
{
    return text.contains(QLatin1String("://")) || text.contains(QLatin1String("mailto:"));
}

// Removes everything up to and including the first "://"; only when that is absent does it remove
// through "mailto:".
void StripURLScheme(QString& text)
{
    qsizetype p = text.indexOf(QLatin1String("://"));
    if (p >= 0) {
        text.remove(0, p + 3);
        return;
    }
    p = text.indexOf(QLatin1String("mailto:"));
    if (p >= 0)
        text.remove(0, p + 7);
}

// Reads "R<row>C<col>" in either case, for example "r12c3". Text of three characters or fewer,
// such as "R1C", is rejected.
bool ParseCellRef(const QString& input, QPoint& cell)
{
    const QString text = input.toUpper();
    if (text.size() <= 3 || !text.startsWith(QLatin1Char('R')))
        return false;
    const qsizetype c = text.indexOf(QLatin1Char('C'), 1);
    if (c < 0)
        return false;
    int row, col;
    if (!readInt(text.mid(1, c - 1), row) || !readInt(text.mid(c + 1), col))
        return false;
    // x holds the column and y holds the row.
    cell = QPoint(col, row);
    return true;
}

// Moves the text before the first separator into `field` and removes it, with the separator, from
// `text`, so "a;b;c" leaves "b;c". Without a separator `field` is cleared and `text` keeps the
// last field.
void SplitOffField(QString& text, QChar separator, QString& field)
{
    const qsizetype p = text.indexOf(separator);
    if (p < 0) {
        field.clear();
        return;
    }
    field = text.left(p);
    text.remove(0, p + 1);
}

// A doubled character becomes a single one and a lone one is dropped. For example, with ch being a
// quote, a""b"c becomes a"bc.
QString UnescapeDoubledChar(QChar ch, const QString& text)
{
    if (!text.contains(ch))
        return text;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == ch) {
            if (i + 1 < text.size() && text[i + 1] == ch) {
                out += ch;
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

int CountCharIn(QChar ch, const QString& text) { return int(text.count(ch)); }

// Line breaks become character 11 so the field stays on one CSV line, and quotes are doubled
// before the whole text is wrapped in quotes; VTToCRLF turns them back.
void CellTextToCSVField(QString& text)
{
    text.replace(QLatin1String("\r\n"), QString(QChar(11)));
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    text = QLatin1Char('"') + text + QLatin1Char('"');
}

void VTToCRLF(QString& text) { text.replace(QChar(11), QLatin1String("\r\n")); }

// A text that is only "^" stands for an empty cell.
void TildeToCRLF(QString& text)
{
    text.replace(QLatin1Char('~'), QLatin1String("\r\n"));
    if (text == QLatin1String("^"))
        text.clear();
}

QString EscapedNewlinesToCR(QString text) { return text.replace(QLatin1String("\\n"), QLatin1String("\r")); }

// CR becomes character 9 and LF character 8. Text without a CR comes back unchanged.
QString PackLineBreaks(QString text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1Char('\r'), QChar(9));
    text.replace(QLatin1Char('\n'), QChar(8));
    return text;
}

// Only text holding character 8 is unpacked.
QString UnpackLineBreaks(QString text, bool multiLine)
{
    if (!text.contains(QChar(8)))
        return text;
    text.replace(QChar(9), QLatin1Char('\r'));
    text.replace(QChar(8), QLatin1Char('\n'));
    // A single-line cell keeps only its first line.
    if (!multiLine) {
        const qsizetype p = text.indexOf(QLatin1Char('\r'));
        if (p >= 0)
            text.truncate(p);
    }
    return text;
}

// Moves the text before the first CR into `line`. Text without a CR moves whole and `text` ends up
// empty. Only CR ends a line here.
void TakeFirstLine(QString& text, bool keepRest, QString& line)
{
    const qsizetype p = text.indexOf(QLatin1Char('\r'));
    if (p < 0) {
        line = text;
        text.clear();
        return;
    }
    line = text.left(p);
    if (!keepRest) {
        text.clear();
        return;
    }
    // One LF after the CR is dropped along with it, so CR LF counts as a single break.
    qsizetype rest = p + 1;
    if (rest < text.size() && text[rest] == QLatin1Char('\n'))
        ++rest;
    text = text.mid(rest);
}

// For example, "a\r\nb\nc" counts 3 lines, and empty text counts 1.
int LineCountOf(const QString& text, bool multiLine)
{
    if (!multiLine)
        return 1;
    // A line ends at CR LF, LF or CR (pasted and loaded cells hold LF as well as CR).
    int lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            ++lines;
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            ++lines;
        }
    }
    return lines;
}

QString RemoveCRChars(QString text) { return text.remove(QLatin1Char('\r')); }

// Capitalises a letter at the start or after a space, apostrophe, comma, hyphen or period, and
// lowercases every other letter. Only ASCII letters change, so "o'neil-smith" becomes
// "O'Neil-Smith".
QString ProperCaseName(const QString& text)
{
    auto isSep = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\'') || c == QLatin1Char(',') || c == QLatin1Char('-')
               || c == QLatin1Char('.');
    };
    auto isAZ = [](QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); };
    auto up = [&](QChar c) { return isAZ(c) ? c.toUpper() : c; };
    auto low = [&](QChar c) { return isAZ(c) ? c.toLower() : c; };
    QString out = text;
    // The check looks at the character already rewritten before it, and separators are never
    // changed, so the result is the same as checking the original text.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = (i == 0 || isSep(out[i - 1])) ? up(out[i]) : low(out[i]);
    // McDonald: the letter after a leading "Mc" or after " Mc".
    for (qsizetype i = 0; i + 2 < out.size(); ++i)
        if (out[i] == QLatin1Char('M') && out[i + 1] == QLatin1Char('c') && (i == 0 || out[i - 1] == QLatin1Char(' ')))
            out[i + 2] = up(out[i + 2]);
    // Roman numerals I, II, III at the end stay upper case.
    const qsizetype blank = out.lastIndexOf(QLatin1Char(' '));
    // A last word of one to three letters made only of I, in any case, is upper-cased, so "henry
    // iii" ends as "Henry III".
    if (blank >= 0 && out.size() - blank - 1 >= 1 && out.size() - blank - 1 <= 3) {
        const QString last = out.mid(blank + 1);
        if (last.toUpper().count(QLatin1Char('I')) == last.size())
            out.replace(blank + 1, last.size(), last.toUpper());
    }
    return out;
}

// After the two-character prefix, each UTF-16 unit is written as two characters: its high byte,
// then its low byte. For example, "A" is stored as 0 followed by 'A'.
QString PackWideCell(const std::u16string& text)
{
    QString out = QStringLiteral("|\\");
    for (char16_t c : text) {
        out += QChar(ushort(c >> 8));
        out += QChar(ushort(c & 0xFF));
    }
    return out;
}


// Text without the packed prefix is converted as it stands.
std::u16string UnpackWideCell(const QString& text)
{
    if (!IsPackedWideText(text))
        return text.toStdU16String();
    std::u16string out;
    // Characters are read in pairs from index 2, and an odd character left at the end is ignored.
    for (qsizetype i = 2; i + 1 < text.size(); i += 2)
        out += char16_t(((text[i].unicode() & 0xFF) << 8) | (text[i + 1].unicode() & 0xFF));
    return out;
}

// Returns a 1-based position, or 0 when sub is empty, longer than text or not found. For example,
// "bc" in "abc" gives 2.
int WideTextPos(const std::u16string& sub, const std::u16string& text)
{
    if (sub.empty() || sub.size() > text.size())
        return 0;
    const auto p = text.find(sub);
    return p == std::u16string::npos ? 0 : int(p) + 1;
}

// Each channel is halved with integer division, so 255 becomes 127.
TColor HalveColor(TColor c) { return make(part(c, 0) / 2, part(c, 8) / 2, part(c, 16) / 2); }

// Looks for the first run of ch that starts at or after the 1-based position `from`, skipping runs
// of even length, which stand for doubled and so escaped characters. Returns the 1-based position
// of the last character of the first run that has an odd length or reaches the end of the text, or
// 0 if there is none.
int OddRunEnd(QChar ch, const QString& text, int from)
{
    qsizetype i = std::max(0, from - 1);
    while (i < text.size()) {
        if (text[i] != ch) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end + 1 < text.size() && text[end + 1] == ch)
            ++end;
        const qsizetype len = end - i + 1;
        // For example, with ch a quote in a""b"c, the pair at positions 2 and 3 is skipped and 5
        // is returned.
        if (end + 1 == text.size() || len % 2 == 1)
            return int(end) + 1;
        i = end + 1;
    }
    return 0;
}

// Each search resumes just after the previous run's end, so every odd or final run is counted
// once.
int CountOddRuns(QChar ch, const QString& text)
{
    int count = 0;
    for (int pos = OddRunEnd(ch, text, 1); pos > 0; pos = OddRunEnd(ch, text, pos + 1))
        ++count;
    return count;
}

// `pos` changes only when ch is found.
bool CharPosVar(QChar ch, const QString& text, int& pos)
{
    const int p = FirstCharPos(ch, text);
    if (p > 0)
        pos = p;
    return p > 0;
}

// 1-based; 0 when ch is absent.
int FirstCharPos(QChar ch, const QString& text) { return int(text.indexOf(ch)) + 1; }

// Upper-cased character by character: a position found is one in `text` ("ß" stays one character).
int PosInUpperText(const QString& sub, const QString& text) { return int(UpperByChar(text).indexOf(sub)) + 1; }

// Follows the order of `text`, not of `set`; a null QChar means no character of the set occurs.
QChar FirstCharOfSet(const QString& set, const QString& text)
{
    for (QChar c : text)
        if (set.contains(c))
            return c;
    return QChar();
}

// Both edges are inclusive, since QRect::right() and bottom() are the last column and row inside.
bool CellInRange(const QRect& range, int col, int row)
{
    return col >= range.left() && col <= range.right() && row >= range.top() && row <= range.bottom();
}

// Encodes the text as Windows-1252 bytes and reads those bytes back as IBM850, so each character
// is reinterpreted byte for byte. If this Qt build lacks either encoding, the text is returned
// unchanged.
QString OemTextToAnsi(const QString& text)
{
    QStringEncoder ansi("windows-1252");
    QStringDecoder oem("IBM850");
    if (!ansi.isValid() || !oem.isValid())
        return text;
    const QByteArray bytes = ansi.encode(text);
    return oem.decode(bytes);
}

// ------------------------------------------------------------------ filter

namespace {
// "*" any run, "?" one character, "\" a literal next character, '"' ignored. Greedy with one
// remembered star: on a mismatch the last star takes one more character, which is enough since
// an earlier star can never do better than the last one. At most (pattern x value) steps, never
// exponential however many stars there are.
bool wildcard(const QString& pat, const QString& val)
{
    // The pattern is first turned into tokens so escapes and quotes are settled once, before
    // matching starts.
    enum Kind : uint8_t { Lit, One, Any };
    struct Token {
        Kind kind;
        QChar ch;
    };
    std::vector<Token> tokens;
    tokens.reserve(size_t(pat.size()));
    for (qsizetype pi = 0; pi < pat.size(); ++pi) {
        const QChar p = pat[pi];
        if (p == QLatin1Char('"'))
            continue;
        if (p == QLatin1Char('*')) {
            // Consecutive stars collapse into one, because each extra star would only add retries.
            if (tokens.empty() || tokens.back().kind != Any)
                tokens.push_back({Any, p});
        } else if (p == QLatin1Char('?')) {
            tokens.push_back({One, p});
        } else if (p == QLatin1Char('\\') && pi + 1 < pat.size()) {
            // A backslash escapes the next character; a backslash at the very end stays a literal.
            tokens.push_back({Lit, pat[++pi]});
        } else {
            tokens.push_back({Lit, p});
        }
    }
    const size_t m = tokens.size();
    const qsizetype n = val.size();
    size_t t = 0;
    qsizetype v = 0;
    size_t starToken = m;   // none yet
    qsizetype starValue = 0;
    // For example, "a*c" against "abxc": a matches, the star is remembered at value 1, c fails on
    // b and on x, each time moving the star one character on, and then matches c.
    while (v < n) {
        if (t < m && (tokens[t].kind == One || (tokens[t].kind == Lit && tokens[t].ch == val[v]))) {
            ++t;
            ++v;
        } else if (t < m && tokens[t].kind == Any) {
            starToken = t++;
            starValue = v;
        } else if (starToken < m) {
            t = starToken + 1;
            v = ++starValue;
        } else {
            return false;
        }
    }
    // Stars left at the end may match nothing; any other token left over means the value was too
    // short.
    while (t < m && tokens[t].kind == Any)
        ++t;
    return t == m;
}

// Skips leading blanks and reads up to a blank, "&" or "|", then drops one quote at each end. For
// example, " "10" " gives 10.
QString operandAfter(const QString& cond, qsizetype pos)
{
    while (pos < cond.size() && cond[pos] == QLatin1Char(' '))
        ++pos;
    qsizetype end = pos;
    while (end < cond.size() && cond[end] != QLatin1Char(' ') && cond[end] != QLatin1Char('&') && cond[end] != QLatin1Char('|'))
        ++end;
    QString op = cond.mid(pos, end - pos);
    if (op.startsWith(QLatin1Char('"')))
        op.remove(0, 1);
    if (op.endsWith(QLatin1Char('"')))
        op.chop(1);
    return op;
}

// <0, 0, >0 as value compares to operand: as dates when both read as dates by the format
// settings (with "." as date separator a date would also read as a number with its separators
// dropped), else as numbers, else as texts.
int compareOperand(const QString& value, const QString& operand)
{
    QDate dv, dop;
    if (TextToDateByFormat(value, dv) && TextToDateByFormat(operand, dop))
        return dv < dop ? -1 : dv > dop ? 1 : 0;
    bool okV = false, okO = false;
    const double v = NormalizeNumberSeparators(value).toDouble(&okV);
    const double o = NormalizeNumberSeparators(operand).toDouble(&okO);
    if (okV && okO)
        return v < o ? -1 : v > o ? 1 : 0;
    // Text comparison is case-sensitive and uses only the first 255 characters of each side; the
    // case-insensitive path has already upper-cased both.
    return QString::compare(value.left(255), operand.left(255), Qt::CaseSensitive);
}

// A condition with a ">" or "<" is a comparison: it matches when either comparison present holds,
// and a failed comparison never falls back to a pattern match.
bool matchConditionText(const QString& cond, const QString& value)
{
    const qsizetype gt = cond.indexOf(QLatin1Char('>'));
    if (gt >= 0) {
        const bool eq = gt + 1 < cond.size() && cond[gt + 1] == QLatin1Char('=');
        const int c = compareOperand(value, operandAfter(cond, gt + (eq ? 2 : 1)));
        if (c > 0 || (eq && c == 0))
            return true;
    }
    const qsizetype lt = cond.indexOf(QLatin1Char('<'));
    if (lt >= 0) {
        const bool eq = lt + 1 < cond.size() && cond[lt + 1] == QLatin1Char('=');
        const int c = compareOperand(value, operandAfter(cond, lt + (eq ? 2 : 1)));
        if (c < 0 || (eq && c == 0))
            return true;
    }
    if (gt >= 0 || lt >= 0)
        return false;
    // Without a comparison the condition is a wildcard pattern, and a "!" anywhere inverts the
    // result. For example, "!A*" rejects "ABC".
    const bool negate = cond.contains(QLatin1Char('!'));
    QString pattern = cond;
    pattern.remove(QLatin1Char('!'));
    return wildcard(pattern, value) != negate;
}
} // namespace

// Case-insensitive matching upper-cases both sides, so patterns and operands compare in upper case
// too.
bool MatchFilterCondition(const QString& condition, const QString& value, bool caseSensitive)
{
    if (caseSensitive)
        return matchConditionText(condition, value);
    return matchConditionText(UpperByChar(condition), UpperByChar(value));
}

// QChar::toUpper maps one UTF-16 unit to one, so the length never changes; surrogate halves are
// left as they are.
QString UpperByChar(QString text)
{
    for (QChar& c : text)
        c = c.toUpper();
    return text;
}

// Conditions are joined by "&", ";", "^" or "|" and folded from left to right without precedence.
// "&" means AND and every other separator means OR.
bool MatchFilterExpression(const QString& expression, const QString& value, bool caseSensitive)
{
    QString e = expression.trimmed();
    // Blanks around separators and "=" are removed so "> = 5" reads as ">=5", and a leading "=" is
    // dropped.
    static const QRegularExpression around(QStringLiteral(" *([&;\\^|=]) *"));
    e.replace(around, QStringLiteral("\\1"));
    if (e.startsWith(QLatin1Char('=')))
        e.remove(0, 1);
    bool result = false;
    QChar op;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= e.size(); ++i) {
        if (i < e.size() && e[i] != QLatin1Char('&') && e[i] != QLatin1Char(';') && e[i] != QLatin1Char('^')
            && e[i] != QLatin1Char('|'))
            continue;
        const bool r = MatchFilterCondition(e.mid(start, i - start), value, caseSensitive);
        // `op` still holds the separator before this condition. For example, "A*&*Z|X" against
        // "AZ" gives true, then true AND true, then true OR false, so true.
        result = op.isNull() ? r : op == QLatin1Char('&') ? (result && r) : (result || r);
        if (i < e.size())
            op = e[i];
        start = i + 1;
    }
    return result;
}

// Copies the format and replaces each printf-style conversion with the value; "%%" writes a single
// "%".
QString FormatNumber(const QString& format, double value)
{
    QString out;
    out.reserve(format.size() + 16);
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = format[i];
        if (ch != QLatin1Char('%')) {
            out += ch;
            ++i;
            continue;
        }
        if (i + 1 < n && format[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion, with numbers of at most three digits.
        qsizetype j = i + 1;
        QByteArray spec("%");
        // Only flags, up to three width digits and up to three precision digits are copied into
        // the spec, so "*" and longer numbers never reach asprintf. For example, "%1234d" becomes
        // "%123" written out as text, followed by "4d".
        while (j < n && QStringLiteral("-+ 0#").contains(format[j]))
            spec += char(format[j++].unicode());
        auto digits = [&] {
            int count = 0;
            while (j < n && format[j].isDigit() && format[j].unicode() < 128 && count < 3) {
                spec += char(format[j++].unicode());
                ++count;
            }
        };
        digits();
        if (j < n && format[j] == QLatin1Char('.')) {
            spec += '.';
            ++j;
            digits();
        }
        // Any length modifier in the format is skipped; integers always print as long long.
        while (j < n && QStringLiteral("hlLqjzt").contains(format[j]))
            ++j;   // the value's own type decides the length
        const char conv = j < n && format[j].unicode() < 128 ? char(format[j].unicode()) : '\0';
        if (conv && std::strchr("diuoxXc", conv)) {
            // Integer conversions round half away from zero, so 2.5 prints 3. Infinities and NaN
            // print as 0, and values beyond about ±9.2e18 are held at the long long limits.
            const double rounded = std::isfinite(value) ? std::round(value) : 0.0;
            const long long v = rounded >= 9.2e18 ? LLONG_MAX : rounded <= -9.2e18 ? LLONG_MIN : (long long)rounded;
            // "%c" writes the character whose code is the low 16 bits of the rounded value, so 65
            // gives "A".
            if (conv == 'c') {
                out += QChar(char16_t(v & 0xFFFF));
            } else {
                spec += "ll";
                spec += conv;
                out += QString::asprintf(spec.constData(), v);
            }
            i = j + 1;
        } else if (conv && std::strchr("eEfFgGaA", conv)) {
            spec += conv;
            out += QString::asprintf(spec.constData(), value);
            i = j + 1;
        } else {
            // Not a conversion of a number: written as it stands.
            out += format.mid(i, j - i);
            // Scanning resumes at the character that is not a conversion, so "%s" comes out as
            // "%s".
            i = j;
        }
    }
    return out;
}

// ------------------------------------------------------------------ drawing

void DrawProgressBar(QPainter& painter, const QRect& rect, TColor barColor, TColor barTextColor, TColor restColor,
                     TColor restTextColor, int value, int marginX, int marginY, int rangeStart, int divisor,
                     const QString& format, TColor borderColor)
{
    // Without a format, `value` is the percentage itself and the text reads like "40%". With a
    // format, the text is the formatted value and the percentage is (value - rangeStart) * 100 /
    // divisor. For example, 30 in a range from 0 with divisor 200 is 15%.
    const QBrush remembered = painter.brush();
    QString text;
    int percentage;
    if (!format.isEmpty()) {
        text = FormatNumber(format, value);
        if (divisor == 0)
            return;   // no range to measure the value in
        percentage = RoundHalfEven(double(value - rangeStart) * 100 / divisor);
    } else {
        percentage = value;
        text = QString::number(value) + QLatin1Char('%');
    }
    // Out-of-range values are held at 0 and 100. The bar width is then that share of the inner
    // width, so 15% of 100 pixels is 15.
    percentage = std::clamp(percentage, 0, 100);
    const QRect r = rect.adjusted(marginX, marginY, -marginX, -marginY);
    const int barWidth = RoundHalfEven(double(percentage) * r.width() / 100);
    const QRect bar(r.left(), r.top(), barWidth, r.height());
    const QRect rest(r.left() + barWidth, r.top(), r.width() - barWidth, r.height());
    painter.save();
    // The same centred text is drawn in each clipped part, so it reads in the bar's text colour
    // over the bar and in the rest text colour over the rest.
    for (int pass = 0; pass < 2; ++pass) {
        const QRect& part = pass == 0 ? bar : rest;
        if (part.width() <= 0)
            continue;
        painter.setClipRect(part);
        painter.fillRect(part, rgb(pass == 0 ? barColor : restColor));
        painter.setPen(rgb(pass == 0 ? barTextColor : restTextColor));
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    painter.restore();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // The optional border sits one pixel outside the inner rectangle. The outer frame two pixels
    // out uses the colour of the brush the painter had on entry.
    if (borderColor != gfx::clNone) {
        painter.setPen(rgb(borderColor));
        painter.drawRect(r.adjusted(-1, -1, 0, 0));
    }
    painter.setPen(remembered.color());
    painter.drawRect(r.adjusted(-2, -2, 1, 1));
    painter.restore();
}

// Draws a bar from the centre: to the left for negative values, to the right for positive ones. A
// range of zero or less draws nothing.
void DrawRangeBar(QPainter& painter, const QRect& rect, int value, int range, bool showValue, TColor negColor,
                  TColor posColor)
{
    if (range <= 0)
        return;
    const QRect r = rect.adjusted(2, 2, -2, -2);
    const int half = r.width() / 2;
    value = std::clamp(value, -range, range);
    // value is held within ±range and scaled to half the inner width. For example, a rect 100 wide
    // leaves 96 inside, so half is 48, and -5 of 10 fills 24 pixels left of centre.
    const int w = RoundHalfEven(double(half) * value / range);
    const int centre = r.left() + half;
    if (value < 0)
        painter.fillRect(QRect(centre + w, r.top(), -w, r.height()), rgb(negColor));
    else
        painter.fillRect(QRect(centre, r.top(), w, r.height()), rgb(posColor));
    if (showValue)
        painter.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, QString::number(value));
}

// The top-left pixel's colour is taken as the transparent key. Every pixel of that colour is
// painted opaque in `background` on a copy, so the source image is untouched; the result is drawn
// unscaled at rect's top-left.
void DrawBitmapTransparent(QPainter& painter, const QImage& image, TColor background, const QRect& rect)
{
    if (image.isNull())
        return;
    QImage copy = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = copy.pixel(0, 0);
    const QRgb bg = rgb(background).rgba();
    for (int y = 0; y < copy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x)
            if (line[x] == key)
                line[x] = bg;
    }
    painter.drawImage(rect.topLeft(), copy);
}

// Fills the slice clockwise from twelve o'clock, then draws a grey outline, a line from the centre
// up, and a line to the slice's end.
void DrawPieChart(QPainter& painter, const QRect& rect, TColor fillColor, int percentage)
{
    percentage = std::clamp(percentage, 0, 100);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (percentage > 0) {
        // Qt angles run counter-clockwise from three o'clock in 1/16 degrees.
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgb(fillColor));
        // 100% becomes a full ellipse. Otherwise the negative span makes Qt sweep clockwise, and
        // integer division truncates it, so 33% spans 1900 sixteenths of a degree.
        if (percentage == 100)
            painter.drawEllipse(rect);
        else
            painter.drawPie(rect, 90 * 16, -percentage * 360 * 16 / 100);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    painter.drawEllipse(rect);
    const QPoint c = rect.center();
    painter.drawLine(QPoint(c.x(), rect.top()), c);
    // The angle is measured clockwise from twelve o'clock, so x uses sin and y uses -cos. For
    // example, 25% ends on the right edge.
    const double a = percentage / 100.0 * 2 * M_PI;
    painter.drawLine(c, c + QPoint(RoundHalfEven((rect.width() + 1) / 2.0 * std::sin(a)),
                                   -RoundHalfEven((rect.height() + 1) / 2.0 * std::cos(a))));
    painter.restore();
}

} // namespace grid

namespace grid {

void DrawResourceBitmapTransparent(QPainter& painter, TColor background, const QRect& rect, const QString& name)
{
    // A name without a leading ":" is taken from the root of the Qt resources. A name that does
    // not load gives a null image and draws nothing.
    const QImage image(name.startsWith(QLatin1Char(':')) ? name : QStringLiteral(":/") + name);
    DrawBitmapTransparent(painter, image, background, rect);
}

// Draws a red zigzag under characters start to start+length-1 of `text`, laid out as in a
// single-line edit inside rect. `offset` moves it vertically, and a negative start draws nothing.
void DrawErrorWave(const QWidget* owner, QPainter& painter, const QString& text, const QRect& rect, int offset,
                   int start, int length)
{
    if (start < 0)
        return;
    const QFontMetrics fm(owner ? owner->font() : painter.font());
    // A single-line edit puts its text one margin in from the left and centres the line.
    constexpr int kMargin = 2;
    const int lineTop = std::max(0, (rect.height() - fm.height()) / 2);
    // A character's x is the margin plus the width of the text before it, measured in the owner's
    // font or else the painter's.
    auto charX = [&](int index) { return kMargin + fm.horizontalAdvance(text.left(index)); };
    const int y1 = lineTop;
    // A start beyond the text puts the wave 4 pixels past the end of the text.
    const int x1 = start >= text.size() ? charX(int(text.size())) + 4 : charX(start);
    const int last = start + std::max(0, length) - 1;
    // The wave ends at the left edge of the last marked character. A range running past the text
    // ends 4 pixels after the left edge of its final character.
    int x2, y2 = lineTop;
    if (last >= text.size())
        x2 = charX(std::max(0, int(text.size()) - 1)) + 4;
    else
        x2 = charX(last);
    const int base = rect.top() + y2 + offset;
    painter.save();
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    QPolygon wave;
    int x = rect.left() + x1;
    wave << QPoint(x, rect.top() + y1 + offset + 3);
    bool up = true;
    // The points step 3 pixels to the right, alternating between the base line and 3 pixels below
    // it. After the loop passes x2, one more point finishes the last stroke.
    while (x <= rect.left() + x2) {
        x += 3;
        wave << QPoint(x, up ? base : base + 3);
        up = !up;
    }
    x += 3;
    wave << QPoint(x, up ? base : base + 3);
    painter.drawPolyline(wave);
    painter.restore();
}

// A 16-pixel-wide box against the right edge with a 2-pixel gap, inset one pixel at top and
// bottom. For example, a rect at 0,0 of size 100x20 gives x 82, y 1, size 16x18.
QRect DropDownGlyphRect(const QRect& rect)
{
    return QRect(rect.right() + 1 - 16 - 2, rect.top() + 1, 16, rect.height() - 2);
}

// With theming, the combo box drop-down part is drawn in its normal state; otherwise a classic
// down arrow is drawn.
void DrawDropDownGlyph(QPainter& painter, QWidget* window, const QRect& rect, bool themed)
{
    const QRect r = DropDownGlyphRect(rect);
    if (themed) {
        visualstyles::HTheme theme = visualstyles::OpenThemeData(window, QStringLiteral("combobox"));
        if (theme)
            visualstyles::DrawThemeBackground(theme, painter, visualstyles::CP_DROPDOWNBUTTON,
                                              visualstyles::CBXS_NORMAL, r);
        // The theme handle is closed on every themed path, including when opening it gave no
        // theme.
        visualstyles::CloseThemeData(theme);
        return;
    }
    visualstyles::DrawClassicArrow(window, painter, visualstyles::SPNP_DOWN, false, true, r);
}

} // namespace grid
