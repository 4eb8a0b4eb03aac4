/*
 * Implements the delimited record reader as a state machine over pieces of text pulled from a
 * source. Next scans the current piece; a record inside one piece comes back as a view into that
 * piece, and one that spans pieces is gathered into FRecord. The line, separator and quoted-size
 * counters live in members, so they carry across pieces and calls, which the line numbers, the
 * quoted-value limits and the cut-record test depend on. DelimitedRecords runs the reader over one
 * whole string.
 */
#include "core/DelimitedRecords.h"

namespace core {

namespace {

// FieldStart: before a value's first non-blank. Unquoted: in plain text. Quoted: inside quotes.
// QuoteSeen: just after a quote inside a quoted value, where the next character decides between a
// doubled quote and the close.
enum class State { FieldStart, Unquoted, Quoted, QuoteSeen };

} // namespace

EUnclosedQuote::EUnclosedQuote(qint64 line)
    : platform::EKnownError(QStringLiteral("Zeile %1: Ein Anführungszeichen wird nicht geschlossen.").arg(line)), FLine(line)
{
}

QString EUnclosedQuote::Message() const
{
    return QStringLiteral("Zeile %1: Ein Anführungszeichen wird nicht geschlossen.").arg(FLine);
}

ECutRecord::ECutRecord(qint64 line)
    : platform::EKnownError(QStringLiteral("Zeile %1: Der letzte Datensatz bricht mitten ab.").arg(line)), FLine(line)
{
}

QString ECutRecord::Message(const QString& fileName) const
{
    return QStringLiteral("Die Datei \"%1\" ist beschädigt: Sie endet mitten im Datensatz der Zeile %2.").arg(fileName).arg(FLine);
}

TDelimitedRecordReader::TDelimitedRecordReader(QChar separator, TSource source)
    : FSeparator(separator.unicode()), FHasSeparator(!separator.isNull()), FSource(std::move(source))
{
}

TDelimitedRecordReader::TSource TDelimitedRecordReader::WholeText(const QString& text)
{
    return [text, given = false](QString& piece) mutable {
        if (given)
            return false;
        given = true;
        piece = text;
        return true;
    };
}

// Empty pieces are skipped, so a piece handed to Next holds at least one character, which the read
// of d[FPos] after FSkipLF relies on. Once FEnd is set, the source is not called again; a null
// source ends the text at once.
bool TDelimitedRecordReader::Fill()
{
    QString piece;
    while (!FEnd && FSource && FSource(piece)) {
        if (!piece.isEmpty()) {
            FPiece = std::move(piece);
            FPos = 0;
            return true;
        }
    }
    FEnd = true;
    FPiece.clear();
    FPos = 0;
    return false;
}

qsizetype TDelimitedRecordReader::PassQuoted(const char16_t* d, qsizetype i, qsizetype n)
{
    const qsizetype start = i;
    for (; i < n; ++i) {
        const char16_t c = d[i];
        if (c == u'"')
            break;
        // An LF right after a CR is not counted, and FQuotedCR survives between pieces, so a CR LF
        // pair counts as one line even when a piece boundary splits it.
        if (c == u'\r' || (c == u'\n' && !FQuotedCR)) {
            ++FLine;
            if (++FQuotedLines > MaxQuotedLines)
                throw EUnclosedQuote(FQuoteLine);
        }
        FQuotedCR = c == u'\r';
    }
    FQuotedChars += i - start;
    if (FQuotedChars > MaxQuotedChars)
        throw EUnclosedQuote(FQuoteLine);
    return i;
}

bool TDelimitedRecordReader::Next(QStringView& record)
{
    FRecord.clear();
    // The line counter already points past the last record's line end, so it is where this record
    // begins.
    FRecordLine = FLine;
    bool spanning = false;
    State state = State::FieldStart;
    FSeparators = 0;
    FBlank = true;
    FValueStarted = false;
    for (;;) {
        if (FPos >= FPiece.size() && !Fill()) {
            if (state == State::Quoted)
                throw EUnclosedQuote(FQuoteLine);
            // Nothing was read since the last line end, so a line break at the very end starts no
            // empty record.
            if (!spanning)
                return false;
            // The last record without a line end: whole, or cut short.
            if (FRefuseCut && !FBlank && Values() < FLastValues)
                throw ECutRecord(FRecordLine);
            record = FRecord;
            return true;
        }
        const char16_t* d = reinterpret_cast<const char16_t*>(FPiece.constData());
        const qsizetype n = FPiece.size();
        if (FSkipLF) {
            FSkipLF = false;
            // An LF at the start of a piece completes the CR that ended the previous piece and is
            // dropped.
            if (d[FPos] == u'\n') {
                ++FPos;
                continue;
            }
        }
        const qsizetype start = FPos;
        qsizetype i = FPos;
        bool ended = false;
        while (i < n) {
            const char16_t c = d[i];
            switch (state) {
            // Blanks other than CR and LF are passed over without starting a value, so "a; "
            // counts as 1 value in Values().
            case State::FieldStart:
                if (FHasSeparator && c == FSeparator) {
                    ++FSeparators;
                    FBlank = false;
                    FValueStarted = false;
                    break;
                }
                if (c == u'\r' || c == u'\n') {
                    ended = true;
                } else if (c == u'"') {
                    FBlank = false;
                    FValueStarted = true;
                    state = State::Quoted;
                    FQuoteLine = FLine;
                    FQuotedChars = 0;
                    FQuotedLines = 0;
                    FQuotedCR = false;
                } else if (c > 0x20) {
                    state = State::Unquoted;
                    FBlank = false;
                    FValueStarted = true;
                }
                break;
            case State::Unquoted:
                if (FHasSeparator && c == FSeparator) {
                    state = State::FieldStart;
                    ++FSeparators;
                    FValueStarted = false;
                } else if (c == u'\r' || c == u'\n') {
                    ended = true;
                } else {
                    // the rest of the value at once, up to a separator or a line end
                    for (++i; i < n; ++i) {
                        const char16_t e = d[i];
                        if (e == u'\r' || e == u'\n' || (FHasSeparator && e == FSeparator))
                            break;
                    }
                    continue;
                }
                break;
            case State::Quoted:
                // When the piece ends inside the quotes, the while loop ends and the piece is kept
                // as part of a spanning record, still in Quoted.
                i = PassQuoted(d, i, n);
                if (i >= n)
                    continue;
                state = State::QuoteSeen; // the quote itself is passed below
                break;
            case State::QuoteSeen:
                // A doubled quote stays inside; anything else closes the quoted part.
                if (c == u'"') {
                    state = State::Quoted;
                    FQuotedCR = false;
                } else if (FHasSeparator && c == FSeparator) {
                    state = State::FieldStart;
                    ++FSeparators;
                    FValueStarted = false;
                } else if (c == u'\r' || c == u'\n') {
                    ended = true;
                } else {
                    // Text after a closing quote, as in "ab"c, goes on as plain text of the same
                    // value.
                    state = State::Unquoted;
                }
                break;
            }
            if (ended)
                break;
            ++i;
        }
        if (!ended) {
            // No line end in this piece: what is left is copied and the next piece is fetched.
            FRecord.append(QStringView(d + start, n - start));
            spanning = true;
            FPos = n;
            continue;
        }
        if (spanning) {
            FRecord.append(QStringView(d + start, i - start));
            record = FRecord;
        } else {
            // A record that lies wholly in one piece is not copied; the view lasts until the piece
            // is replaced.
            record = QStringView(d + start, i - start);
        }
        // Blank records leave FLastValues alone, so a blank line before the last record does not
        // hide a cut.
        if (!FBlank)
            FLastValues = Values();
        ++FLine;
        // CR LF is consumed as one line end. A CR as the piece's last character may have its LF at
        // the start of the next piece, hence FSkipLF.
        if (d[i] == u'\r') {
            if (i + 1 < n) {
                FPos = d[i + 1] == u'\n' ? i + 2 : i + 1;
            } else {
                FPos = i + 1;
                FSkipLF = true;
            }
        } else {
            FPos = i + 1;
        }
        return true;
    }
}

std::vector<QStringView> DelimitedRecords(const QString& text, QChar separator, bool refuseCut)
{
    // The reader keeps the one piece it is given, which shares the text's data: the records are
    // views into the text itself.
    TDelimitedRecordReader reader(separator, TDelimitedRecordReader::WholeText(text));
    reader.SetRefuseCutRecord(refuseCut);
    std::vector<QStringView> records;
    QStringView record;
    while (reader.Next(record))
        records.push_back(record);
    // A last record without a line end comes as the reader's own copy: it is the text's tail.
    if (!records.empty()) {
        QStringView& last = records.back();
        const QChar* begin = text.constData();
        // Views into the text lie inside its range; only the reader's copy lies outside, and it is
        // swapped for a view of the same length at the text's end.
        if (last.data() < begin || last.data() > begin + text.size())
            last = QStringView(text).right(last.size());
    }
    return records;
}

} // namespace core
