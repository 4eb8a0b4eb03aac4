#pragma once
// Delimited text (CSV and its relatives) read record by record: one reader for the list file, the
// import and the grid, each of which then takes a record's values by its own rules.
//
// A record ends at a line end (CR LF, LF or a lone CR) that stands outside a quoted value. A
// value whose first non-blank character is a double quote runs to its closing quote and may hold
// separators, doubled quotes ("" for ") and line breaks, which are kept as they stand; what
// follows its closing quote up to the next separator belongs to the value as text. A double quote
// anywhere else is text (O"Brien).
//
// A quoted value that never closes is an error: when the text ends inside it, or when it grows
// beyond MaxQuotedChars characters or MaxQuotedLines lines (far beyond any real value), reading
// stops with EUnclosedQuote naming the line where the quote opened. So one stray quote can
// neither swallow the rest of a file nor make the reader hold it in memory.
#include "platform/app/KnownError.h"
#include <QList>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace core {

// A quote a text file opens and never closes: a known failure of the file, told in German.
class EUnclosedQuote : public platform::EKnownError {
public:
    explicit EUnclosedQuote(qint64 line);
    // The line (from 1) where the quote opened.
    qint64 Line() const { return FLine; }
    // "Zeile N: Ein Anführungszeichen wird nicht geschlossen."
    QString Message() const;

private:
    qint64 FLine;
};

// A text that ends inside its last record: the record has no line end and fewer values than the
// record before it (a file cut short; a writer ends a record it wrote whole, or writes all its
// values). An empty value after the last separator is no value, as SplitString drops it.
class ECutRecord : public platform::EKnownError {
public:
    explicit ECutRecord(qint64 line);
    // The line (from 1) where the cut record begins.
    qint64 Line() const { return FLine; }
    // "Die Datei "<name>" ist beschädigt: Sie endet mitten im Datensatz der Zeile N."
    QString Message(const QString& fileName) const;

private:
    qint64 FLine;
};

class TDelimitedRecordReader {
public:
    // A quoted value holds at most this much: 16 Mi characters (a whole note or document pasted
    // into one cell still fits) and 10,000 line breaks.
    static constexpr qsizetype MaxQuotedChars = qsizetype(16) << 20;
    static constexpr qint64 MaxQuotedLines = 10'000;

    // Gives the next piece of the text (pieces may be cut anywhere, also inside a line break);
    // false at the end of the text.
    using TSource = std::function<bool(QString& piece)>;
    // A null separator: no value ends at a separator (only a quote at the start of a record opens
    // a quoted value).
    TDelimitedRecordReader(QChar separator, TSource source);
    // A source that gives the whole text as its one piece (sharing its data: records that need
    // no copy are views into the text).
    static TSource WholeText(const QString& text);

    // The next record without its line end; the view lasts until the next call. False at the end
    // of the text; a line break at the very end starts no further record. Raises EUnclosedQuote.
    bool Next(QStringView& record);

    // The line (from 1) on which the record that Next gave last begins.
    qint64 RecordLine() const { return FRecordLine; }

    // Refuses a text cut inside its last record: Next raises ECutRecord for a last record without
    // a line end that holds fewer values than the last record before it that is not blank (a
    // cut inside the last value of a record cannot be told from a shorter value).
    void SetRefuseCutRecord(bool refuse) { FRefuseCut = refuse; }

private:
    bool Fill();
    // Passes quoted text from d[i] up to the next quote (or the end of the piece), counting its
    // line breaks and characters against the limits; returns where it stopped.
    qsizetype PassQuoted(const char16_t* d, qsizetype i, qsizetype n);

    char16_t FSeparator;
    bool FHasSeparator;
    TSource FSource;
    QString FPiece;
    qsizetype FPos = 0;
    QString FRecord;       // a record that spans pieces
    bool FSkipLF = false;  // the last record ended with a CR at the end of a piece
    bool FEnd = false;
    qint64 FLine = 1;        // the line at FPos
    qint64 FRecordLine = 0;
    qint64 FQuoteLine = 0;   // where the open quoted value began
    qint64 FQuotedChars = 0; // its size so far
    qint64 FQuotedLines = 0; // line breaks inside it so far
    bool FQuotedCR = false;  // its last character so far was a CR
    bool FRefuseCut = false;
    int FSeparators = 0;         // separators outside quoted values in the current record
    bool FValueStarted = false;  // something but blanks stands after its last separator
    int FLastValues = -1;        // the values of the last record before it that is not blank
    bool FBlank = true;          // the current record is blank so far
    int Values() const { return FSeparators + (FValueStarted ? 1 : 0); }
};

// The records of a whole text as views into it (valid while the text lives unchanged).
// Raises EUnclosedQuote, and with refuseCut ECutRecord (see SetRefuseCutRecord).
std::vector<QStringView> DelimitedRecords(const QString& text, QChar separator, bool refuseCut = false);

// True for the characters a value's blanks are made of (every character up to the space).
inline bool IsDelimitedBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

// Where the character c first stands in text at or after from; -1 when nowhere. (A plain loop:
// QStringView::indexOf(QChar) takes the general substring search, a cost per value.)
inline qsizetype FindDelimitedChar(QStringView text, qsizetype from, char16_t c)
{
    const char16_t* const begin = text.utf16();
    const char16_t* const end = begin + text.size();
    const char16_t* const at = std::find(begin + std::min(from, text.size()), end, c);
    return at == end ? -1 : at - begin;
}

// Calls sink(text, quoted, after) for each value of one record and returns the number of
// separators outside quoted values. For a quoted value, text is its content with doubled quotes
// made single (valid only during the call) and after is what follows the closing quote up to the
// separator; for any other value, text is the value as it stands (blanks included) and after is
// empty. A record ending with a separator gives an empty last value.
template <typename Sink>
int ScanDelimitedValues(QStringView record, QChar separator, Sink&& sink)
{
    const bool hasSeparator = !separator.isNull();
    const char16_t sep = separator.unicode();
    const qsizetype n = record.size();
    int separators = 0;
    QString content;
    qsizetype i = 0;
    for (;;) {
        // Start of a value: look past leading blanks for an opening quote.
        qsizetype j = i;
        while (j < n && IsDelimitedBlank(record[j]) && !(hasSeparator && record[j].unicode() == sep))
            ++j;
        bool quoted = false;
        qsizetype rest = i;
        if (j < n && record[j] == QLatin1Char('"')) {
            quoted = true;
            content.resize(0);
            qsizetype k = j + 1;
            while (k < n) {
                const qsizetype q = FindDelimitedChar(record, k, u'"');
                const qsizetype stop = q < 0 ? n : q;
                content += record.mid(k, stop - k);
                k = stop;
                if (k >= n)
                    break;
                if (k + 1 < n && record[k + 1] == QLatin1Char('"')) {
                    content += QLatin1Char('"');
                    k += 2;
                    continue;
                }
                ++k;
                break;
            }
            rest = k;
        }
        qsizetype end = rest;
        if (hasSeparator) {
            const qsizetype s = FindDelimitedChar(record, rest, sep);
            end = s < 0 ? n : s;
        } else {
            end = n;
        }
        if (quoted)
            sink(QStringView(content), true, record.mid(rest, end - rest));
        else
            sink(record.mid(i, end - i), false, QStringView());
        if (end >= n)
            break;
        ++separators;
        i = end + 1;
    }
    return separators;
}

} // namespace core
