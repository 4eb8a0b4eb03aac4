/*
 * Turns workbook cells into the plain text the grid shows, and finds which sheet tab a workbook
 * file has selected. WorkbookCellText picks a cell's text by its type. Numbers go through
 * numberText, which asks isDateFormat and then IsDateTimeFormat whether the cell's number format
 * shows a date, giving a date and time text from SerialDateTimeText or a plain number.
 * SelectedSheetOfWorkbook finds the workbook stream, reading a compound file when needed, and
 * scans its records up to the first EOF.
 */
#include "grid/exchange/WorkbookText.h"

#include "spreadsheet/Cells.h"
#include "spreadsheet/CompoundFile.h"
#include "spreadsheet/SST.h"
#include "spreadsheet/XLSBook.h"
#include "spreadsheet/XLSUtils.h"

#include <QDateTime>
#include <cmath>

namespace grid::exchange {

bool IsDateTimeFormat(int formatIndex, const QString& formatText)
{
    // Format indexes in these two ranges count as date or time without their text being looked at.
    if ((formatIndex >= 14 && formatIndex <= 22) || (formatIndex >= 45 && formatIndex <= 47))
        return true;
    if (formatText.isEmpty() || formatText.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return false;
    // Quoted text, an escaped character and anything in square brackets are shown rather than
    // formatted, so a d, m, y, h or s there makes no date. For example, 0.00 "days" gives false,
    // while yyyy-mm-dd gives true at its first y.
    bool inQuote = false;
    int bracket = 0;
    for (qsizetype i = 0; i < formatText.size(); ++i) {
        const QChar c = formatText[i];
        if (inQuote) {
            inQuote = c != QLatin1Char('"');
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuote = true;
        } else if (c == QLatin1Char('\\')) {
            ++i;   // an escaped character is shown as it is
        } else if (c == QLatin1Char('[')) {
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            bracket = std::max(0, bracket - 1);
        } else if (bracket == 0) {
            switch (c.toLower().unicode()) {
            case 'd': case 'm': case 'y': case 'h': case 's': return true;
            default: break;
            }
        }
    }
    return false;
}

QString SerialDateTimeText(double serial)
{
    // The whole part of the serial counts days from 30.12.1899. The fraction is the time of day,
    // so 1.5 gives "31.12.1899 12:00:00".
    const double day = std::floor(serial);
    // Milliseconds rounded to whole seconds, as the time is shown.
    qint64 seconds = qint64(std::llround((serial - day) * 86400.0));
    qint64 days = qint64(day);
    // A fraction that rounds up to a full day, such as 0.9999999, moves to the next day at
    // 00:00:00, which is then shown as a date alone.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    const QDate date = QDate(1899, 12, 30).addDays(days);
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    const bool showDate = days != 0;
    // A serial below one day shows only its time, so 0.25 gives "06:00:00" and 0 gives "00:00:00".
    const bool showTime = seconds != 0 || !showDate;
    QString text;
    if (showDate)
        text = date.toString(QStringLiteral("dd.MM.yyyy"));
    if (showTime) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += time.toString(QStringLiteral("hh:mm:ss"));
    }
    return text;
}

namespace {

bool isDateFormat(xls::TXLSBook& book, const xls::TCellFormat* f)
{
    const int index = f->NumberFormatIndex();
    QString formatText;
    // When the workbook has no format with this index, the text stays empty and only the index
    // decides.
    if (xls::TNumberFormats* formats = book.CellFormats().NumberFormats)
        if (const int pos = formats->FindByIndex(index); pos >= 0)
            if (const xls::TNumberFormat* nf = formats->Item(pos))
                formatText = nf->FValue;
    return IsDateTimeFormat(index, formatText);
}

QString numberText(xls::TXLSBook& book, const xls::TCell* cell, double value, QChar sep,
                   std::vector<signed char>* cache)
{
    if (const xls::TCellFormat* f = cell->Format()) {
        bool date;
        // Each cache slot holds one format's answer: -1 not yet known, 0 no date, 1 date. The
        // vector grows on demand, so each format is judged once across many cells. Indexes outside
        // 0..65535 skip the cache and are judged every time.
        if (cache && f->Index >= 0 && f->Index < 65536) {
            if (size_t(f->Index) >= cache->size())
                cache->resize(size_t(f->Index) + 1, -1);
            signed char& known = (*cache)[size_t(f->Index)];
            if (known < 0)
                known = isDateFormat(book, f) ? 1 : 0;
            date = known == 1;
        } else {
            date = isDateFormat(book, f);
        }
        // Only finite, non-negative serials below this bound are shown as dates; any other value
        // of a date-formatted cell falls through to the plain number text.
        if (date && std::isfinite(value) && value >= 0 && value < 2958466)
            return SerialDateTimeText(value);
    }
    return xls::FloatToStrG(value, sep);
}

QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace

bool WorkbookCellText(xls::TXLSBook& book, const xls::TCell* cell, QChar sep, QString& text,
                      std::vector<signed char>* cache)
{
    // On every false return but an empty text, `text` is left as the caller passed it.
    if (!cell)
        return false;
    using namespace xls;
    // Only the low seven bits of the type choose the case.
    switch (cell->CellType() & 0x7F) {
    case ctFloat: text = numberText(book, cell, static_cast<const TFloatCell*>(cell)->Value, sep, cache); break;
    case ctNumberFormula:
        text = numberText(book, cell, static_cast<const TNumberFormulaCell*>(cell)->Value, sep, cache);
        break;
    case ctString: {
        const TSSTEntry* e = static_cast<const TStringCell*>(cell)->Entry;
        text = e ? e->Text() : QString();
        break;
    }
    case ctStringFormula: text = static_cast<const TStringFormulaCell*>(cell)->Value; break;
    case ctBoolean: text = boolText(static_cast<const TBooleanCell*>(cell)->Value != 0); break;
    case ctBooleanFormula: text = boolText(static_cast<const TBooleanFormulaCell*>(cell)->Value != 0); break;
    case ctArrayFormula: {
        const auto* a = static_cast<const TArrayFormulaCell*>(cell);
        switch (a->ResultType) {
        case TArrayFormulaCell::arString: text = a->ResultText; break;
        case TArrayFormulaCell::arBoolean: text = boolText(a->ResultByte != 0); break;
        case TArrayFormulaCell::arError:
        case TArrayFormulaCell::arEmpty: return false;
        default: text = numberText(book, cell, a->Value, sep, cache); break;
        }
        break;
    }
    default: return false;   // blanks and errors
    }
    // A string cell with no entry, or with empty text, also gives false, as a blank does.
    return !text.isEmpty();
}

int SelectedSheetOfWorkbook(const QByteArray& fileBytes)
{
    QByteArray stream = fileBytes;
    // A file that is not a compound file is scanned as if it were the workbook stream itself.
    if (xls::TCompoundFile::IsCompoundFile(fileBytes)) {
        try {
            xls::TCompoundFile file;
            file.Open(fileBytes);
            // If no root entry is a stream named Workbook or Book, the stream stays empty and the
            // scan below finds nothing, giving -1.
            stream.clear();
            for (int entry : file.Children(0)) {
                const auto& e = file.Entries().at(entry);
                if (e.type == xls::TCompoundFile::etStream
                    && (e.name == QLatin1String("Workbook") || e.name == QLatin1String("Book"))) {
                    stream = file.ReadStream(entry);
                    break;
                }
            }
        } catch (...) {
            // Not a compound file this reader knows: no tab of the file's own (the caller takes
            // the reader's).
            return -1;
        }
    }
    // The workbook globals: records up to the first EOF.
    const auto* b = reinterpret_cast<const uint8_t*>(stream.constData());
    qsizetype pos = 0;
    // Each record is a little-endian 2-byte id and a 2-byte length followed by that many bytes. A
    // record that runs past the end of the stream stops the scan.
    while (pos + 4 <= stream.size()) {
        const int id = b[pos] | (b[pos + 1] << 8);
        const int len = b[pos + 2] | (b[pos + 3] << 8);
        if (pos + 4 + len > stream.size() || id == 0x000A)
            break;
        // The tab is the 16-bit value at offset 10 of the first such record that is at least 12
        // bytes long.
        if (id == 0x003D && len >= 12)
            return b[pos + 4 + 10] | (b[pos + 4 + 11] << 8);
        pos += 4 + len;
    }
    return -1;
}

} // namespace grid::exchange
