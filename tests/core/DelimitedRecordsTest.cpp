// The one reader of delimited records: records by quotes, the line a record starts on, a quote
// that never closes (at the end of the text or past the bounds), and a record's values.
#include "core/DelimitedRecords.h"

#include <QStringList>
#include <gtest/gtest.h>

using core::EUnclosedQuote;
using core::TDelimitedRecordReader;

// gtest finds PrintTo by argument-dependent lookup in QString's namespace, so declaring it inside
// the Qt namespace makes failed QString comparisons print the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// What one full read produced, filled by Read.
struct TRead {
    QStringList records;
    QList<qint64> lines;  // where each record begins
    qint64 unclosedAt = 0; // the line EUnclosedQuote named, 0 for none
    qsizetype handedOver = 0; // characters the source gave
};

// The text handed over in pieces of the given size (0: whole).
TRead Read(const QString& text, QChar separator, qsizetype pieceSize = 0)
{
    TRead read;
    qsizetype at = 0;
    // The source callback hands over the next piece of at most pieceSize characters and returns
    // false once the whole text is given. handedOver records how far the reader pulled, so the
    // bounds test can see that reading stopped early.
    TDelimitedRecordReader reader(separator, [&](QString& piece) {
        if (at >= text.size())
            return false;
        const qsizetype size = pieceSize > 0 ? pieceSize : text.size();
        piece = text.mid(at, size);
        at += piece.size();
        read.handedOver = at;
        return true;
    });
    // Records read before an unclosed quote stay in read.records. The exception's line, its
    // message with that line and the UTF-8 what() are checked here.
    try {
        QStringView record;
        while (reader.Next(record)) {
            read.records << record.toString();
            // RecordLine is the 1-based line where the current record starts. Each CR LF, LF or CR
            // counts as one line break, also inside quotes.
            read.lines << reader.RecordLine();
        }
    } catch (const EUnclosedQuote& e) {
        read.unclosedAt = e.Line();
        EXPECT_EQ(e.Message(), QStringLiteral("Zeile %1: Ein Anführungszeichen wird nicht geschlossen.").arg(e.Line()));
        EXPECT_EQ(QString::fromUtf8(e.what()), e.Message());
    }
    return read;
}

} // namespace

TEST(DelimitedRecords, RecordsEndAtLineEndsOutsideQuotes)
{
    struct Case {
        const char* name;
        QString text;
        QChar separator;
        QStringList records;
        QList<qint64> lines;
    };
    const Case cases[] = {
        {"CR LF, LF and CR inside quotes kept", "a;\"1\r\n2\";b\r\nc;\"3\n4\"\nd;\"5\r6\"\re", u';',
         {"a;\"1\r\n2\";b", "c;\"3\n4\"", "d;\"5\r6\"", "e"}, {1, 3, 5, 7}},
        {"doubled quotes and separators inside quotes", "\"Er sagte \"\"\nja; gut\"\"\";x\ny", u';',
         {"\"Er sagte \"\"\nja; gut\"\"\";x", "y"}, {1, 3}},
        {"a quote inside an unquoted value is text", "O\"Brien;x\ny;z\"\n", u';', {"O\"Brien;x", "y;z\""}, {1, 2}},
        {"text after a closing quote, then a line end", "\"a\"b\nc", u';', {"\"a\"b", "c"}, {1, 2}},
        {"blanks before the opening quote", "x;  \"a\nb\"\nc", u';', {"x;  \"a\nb\"", "c"}, {1, 3}},
        {"empty and blank lines are records", "a\n\n  \r\n\rb", u';', {"a", "", "  ", "", "b"}, {1, 2, 3, 4, 5}},
        {"tab separator", "\"a\tb\nc\"\td\n", u'\t', {"\"a\tb\nc\"\td"}, {1}},
        {"no separator: only a quote at the start opens", "\"a\nb\"\nc;\"d\ne\n", QChar(), {"\"a\nb\"", "c;\"d", "e"}, {1, 3, 4}},
        {"a final line end starts no record", "a\r\n", u';', {"a"}, {1}},
        {"nothing", "", u';', {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRead whole = Read(c.text, c.separator);
        EXPECT_EQ(whole.unclosedAt, 0);
        EXPECT_EQ(whole.records, c.records);
        EXPECT_EQ(whole.lines, c.lines);
        // Pieces cut anywhere (inside CR LF, right after a quote) give the same records.
        for (int size = 1; size <= 4; ++size) {
            const TRead pieces = Read(c.text, c.separator, size);
            EXPECT_EQ(pieces.records, c.records) << "pieces of " << size;
            EXPECT_EQ(pieces.lines, c.lines) << "pieces of " << size;
        }
        // The views of a whole text point into it.
        const std::vector<QStringView> views = core::DelimitedRecords(c.text, c.separator);
        ASSERT_EQ(qsizetype(views.size()), c.records.size());
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i].toString(), c.records[qsizetype(i)]);
            EXPECT_TRUE(views[i].data() >= c.text.constData() && views[i].data() + views[i].size() <= c.text.constData() + c.text.size());
        }
    }
}

TEST(DelimitedRecords, AQuoteThatNeverClosesNamesItsLine)
{
    struct Case {
        const char* name;
        QString text;
        qint64 line;
        QStringList before;  // the records given before the error
    };
    const Case cases[] = {
        {"at the start", "\"Status;Email\n0;a@x.de\n0;b@x.de\n", 1, {}},
        {"in the middle", "S;E;\r\n0;a@x.de;\"open;A;\r\n0;b@x.de;B;\r\n0;c@x.de;C;\r\n", 2, {"S;E;"}},
        {"in the last line without a line end", "a;b\nc;\"d", 2, {"a;b"}},
        {"after quoted line breaks of every kind", "a;\"1\r\n2\r3\n4\"\r\nb;\"x\n", 5, {"a;\"1\r\n2\r3\n4\""}},
        {"a doubled quote does not close", "a;\"b\"\"\n", 1, {}},
        {"doubled quotes at the end of a value", "\"a\"\"\"\";b\n", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype size : {0, 1, 3}) {
            const TRead read = Read(c.text, u';', size);
            EXPECT_EQ(read.unclosedAt, c.line) << "pieces of " << size;
            EXPECT_EQ(read.records, c.before) << "pieces of " << size;
        }
        // DelimitedRecords throws instead of returning the records before the error.
        EXPECT_THROW(core::DelimitedRecords(c.text, u';'), EUnclosedQuote);
    }
}

// A text cut inside its last record: the record lacks its line end and holds fewer values than
// the last record before it that is not blank. Whole records without a final line end, and
// every text when the check is off, read as before.
TEST(DelimitedRecords, ATextCutInsideItsLastRecordIsRefused)
{
    struct Case {
        const char* name;
        QString text;
        qint64 cutLine;   // 0: read whole
    };
    const Case cases[] = {
        {"a list line cut inside its second value", "S;E;N;\r\n0;a@x", 2},
        {"cut right after a separator", "a;b;c\r\nd;", 2},
        {"cut inside a quoted value's text after it", "a;b;c\n\"d;e\";f", 2},
        {"separators inside quotes do not count", "a;b;c\n\"x;y;z\"", 2},
        {"after a blank line the record before it counts", "a;b;c\r\n\r\n   \r\nd;e", 4},
        {"a whole record without its line end", "a;b;c\r\nd;e;f", 0},
        {"a list line whole but for its line end", "S;E;N;\r\n0;a@x.de;Ad;", 0},
        {"a list line without its last separator and line end", "S;E;N;\r\n0;a@x.de;\"Ad\"", 0},
        {"blanks after the last separator are no value", "a;b;c\r\nd;e; ", 2},
        // Nothing tells the end of the last value: a cut inside it reads as a shorter value.
        {"a cut inside the last value", "a;b;c\r\nd;e;fgh", 0},
        {"a record with more separators", "a;b\nc;d;e", 0},
        {"the last record ends with a line end", "a;b;c\nd\n", 0},
        {"a blank last record", "a;b;c\n  ", 0},
        {"a single record", "a;b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype size : {0, 1, 2, 5}) {
            qsizetype at = 0;
            TDelimitedRecordReader reader(u';', [&](QString& piece) {
                if (at >= c.text.size())
                    return false;
                piece = c.text.mid(at, size > 0 ? size : c.text.size());
                at += piece.size();
                return true;
            });
            reader.SetRefuseCutRecord(true);
            qint64 cutLine = 0;
            QStringList records;
            try {
                QStringView record;
                while (reader.Next(record))
                    records << record.toString();
            } catch (const core::ECutRecord& e) {
                cutLine = e.Line();
                EXPECT_EQ(e.Message("/tmp/a.csv"),
                          QStringLiteral("Die Datei \"/tmp/a.csv\" ist beschädigt: Sie endet mitten im Datensatz der Zeile %1.").arg(e.Line()));
            }
            EXPECT_EQ(cutLine, c.cutLine) << "pieces of " << size;
            if (c.cutLine == 0) {
                // Without a cut, the check changes nothing: the records equal a plain Read.
                EXPECT_EQ(records, Read(c.text, u';').records);
            }
        }
        // Without the third argument DelimitedRecords makes no check; passing true makes it throw
        // ECutRecord.
        EXPECT_EQ(core::DelimitedRecords(c.text, u';').size(), size_t(Read(c.text, u';').records.size())) << "the check is off";
        if (c.cutLine > 0) {
            EXPECT_THROW(core::DelimitedRecords(c.text, u';', true), core::ECutRecord);
        }
    }
}

// A stray quote in a long file is reported once the quoted value is far beyond any real value,
// without reading (and holding) the rest of the file.
TEST(DelimitedRecords, AStrayQuoteStopsReadingPastTheBounds)
{
    QString lines;
    for (int i = 0; i < 30000; ++i)
        lines += QStringLiteral("0;a%1@x.de;Name;Vorname;\r\n").arg(i);
    const QString longLine(TDelimitedRecordReader::MaxQuotedChars + 10, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        qint64 line;
    };
    const Case cases[] = {
        {"more lines than the bound", "S;E\r\n\"" + lines + "\"\r\n", 2},
        {"more characters than the bound", "S;E\r\nx;\"" + longLine + longLine + "\"\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRead read = Read(c.text, u';', 1 << 16);
        EXPECT_EQ(read.unclosedAt, c.line);
        EXPECT_LT(read.handedOver, c.text.size() * 3 / 4) << "read on to the end of the text";
    }
    // Just within the bounds a quoted value is read as it stands.
    QString within;
    for (qint64 i = 0; i < TDelimitedRecordReader::MaxQuotedLines; ++i)
        within += QStringLiteral("z\n");
    const TRead read = Read("a;\"" + within + "\"\nb", u';', 4096);
    EXPECT_EQ(read.unclosedAt, 0);
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.lines, QList<qint64>({1, 10002}));
}

TEST(DelimitedRecords, ValuesOfARecord)
{
    struct Value {
        QString text;
        bool quoted;
        QString after;
    };
    struct Case {
        const char* name;
        QString record;
        QChar separator;
        QList<Value> values;
        int separators;
    };
    const Case cases[] = {
        {"plain, blanks kept", " a ;b", u';', {{" a ", false, ""}, {"b", false, ""}}, 1},
        {"quoted with separator, doubled quote and line break", "\"x;\"\"y\"\"\nz\";w", u';',
         {{"x;\"y\"\nz", true, ""}, {"w", false, ""}}, 1},
        {"text after the closing quote", "  \"a\" b;c", u';', {{"a", true, " b"}, {"c", false, ""}}, 1},
        {"quote inside an unquoted value", "O\"Brien;\"", u';', {{"O\"Brien", false, ""}, {"", true, ""}}, 1},
        {"empty values and a separator at the end", ";;a;", u';',
         {{"", false, ""}, {"", false, ""}, {"a", false, ""}, {"", false, ""}}, 3},
        {"tab separator: a tab is no blank before a quote", "\t\"a\tb\"", u'\t', {{"", false, ""}, {"a\tb", true, ""}}, 1},
        {"no separator", "\"a;b\";c", QChar(), {{"a;b", true, ";c"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Value> values;
        // ScanDelimitedValues reports each value's text without its quotes and with doubled quotes
        // made single, whether it was quoted, and any text between the closing quote and the
        // separator. It returns the number of separators outside quotes. Blanks before an opening
        // quote are skipped; a tab separator is not such a blank; and with no separator the whole
        // record is one value.
        const int separators = core::ScanDelimitedValues(c.record, c.separator, [&](QStringView text, bool quoted, QStringView after) {
            values.append({text.toString(), quoted, after.toString()});
        });
        EXPECT_EQ(separators, c.separators);
        ASSERT_EQ(values.size(), c.values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].text, c.values[i].text) << i;
            EXPECT_EQ(values[i].quoted, c.values[i].quoted) << i;
            EXPECT_EQ(values[i].after, c.values[i].after) << i;
        }
    }
}
