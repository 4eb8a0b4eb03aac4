// The import wizard's window-free rules: reading delimited lines, the separator guess, the first
// mapping and the arrangement of rows in target order.
#include "Printers.h"
#include "importwizard/ImportRules.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace importwizard;

namespace {
// One tab character shared by the split cases, the separator candidates and the overview texts, so
// each of them names the tab in the same way.
const QChar kTab(u'\t');
}

// Each case runs SplitCsvLine once with its own separator, and the case name goes out with any
// mismatch. Double quotes are taken off a field and a doubled quote becomes one quote. Single
// quotes come off only when they wrap a whole field. A quote left open runs to the end of the
// record.
TEST(CsvLine, FieldsAndQuotes)
{
    struct Case {
        const char* name;
        QString line;
        QChar separator;
        QStringList values;
    };
    // The last two plain cases mark the edges: a line of blanks gives no fields at all, and a null
    // separator gives the trimmed line as a single value.
    const Case cases[] = {
        {"quoted separator", QStringLiteral("Meier;\"Berlin; Mitte\";x"), u';', {"Meier", "Berlin; Mitte", "x"}},
        {"doubled quote", QStringLiteral("\"Hans \"\"Jo\"\" Meier\";a"), u';', {"Hans \"Jo\" Meier", "a"}},
        {"apostrophe kept", QStringLiteral("o'neil@x.ie;Neil"), u';', {"o'neil@x.ie", "Neil"}},
        {"single quotes removed", QStringLiteral("'Meier' ; Hans"), u';', {"Meier", "Hans"}},
        {"lone single quote kept", QStringLiteral("'a;b'"), u';', {"'a", "b'"}},
        {"empty quoted field", QStringLiteral("a;\"\";b"), u';', {"a", "", "b"}},
        {"quote open at the end of the record", QStringLiteral("a;\"unclosed; b"), u';', {"a", "unclosed; b"}},
        {"inner double quote kept", QStringLiteral("ab\"cd;e"), u';', {"ab\"cd", "e"}},
        {"blanks around a quoted field", QStringLiteral("  \"x\" ;y"), u';', {"x", "y"}},
        {"empty items kept", QStringLiteral("Meier;;Hans"), u';', {"Meier", "", "Hans"}},
        {"trailing empty item kept", QStringLiteral("a;b;"), u';', {"a", "b", ""}},
        {"tab keeps empty fields", QStringLiteral("Meier\t\tHans"), kTab, {"Meier", "", "Hans"}},
        {"tab at both ends", QStringLiteral("\tMeier\t"), kTab, {"", "Meier", ""}},
        {"tab inside quotes", QStringLiteral("\"a\tb\"\tc"), kTab, {"a\tb", "c"}},
        {"blank line", QStringLiteral("   "), u';', {}},
        {"no separator", QStringLiteral(" a;b "), QChar(), {"a;b"}},
        {"only separators", QStringLiteral(";;"), u';', {"", "", ""}},
        // Quoted values are kept apart from the record: long ones one after the other.
        {"several long quoted values",
         QLatin1Char('"') + QString(300, u'a') + QStringLiteral("\";  \"b\" c ;\"") + QString(500, u'd') + QStringLiteral("\";'e'"),
         u';', {QString(300, u'a'), "b c", QString(500, u'd'), "e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCsvLine(c.line, c.separator), c.values) << c.name;
}

// DetectSeparatorIndex returns a position in the candidate list, not a character. For example,
// "a;b;c,d" has two ';' and one ',', so it gives 0 even though 2 was selected. With no separator
// at all, the current index comes back unchanged, even -1.
TEST(CsvLine, SeparatorDetection)
{
    // The order of the candidates decides ties, because the earlier one wins: with ';' ahead of
    // ',', the line "a;b,c" gives 0.
    const QList<QChar> candidates = {u';', u':', u',', kTab};
    struct Case {
        const char* name;
        QString line;
        int current;
        int expected;
    };
    const Case cases[] = {
        {"two semicolons, one comma", QStringLiteral("a;b;c,d"), 2, 0},
        {"two commas, one semicolon", QStringLiteral("a,b,c;d"), 0, 2},
        {"tie keeps the earlier", QStringLiteral("a;b,c"), 2, 0},
        {"tie colon and comma", QStringLiteral("a:b,c"), 0, 1},
        {"tabs", QStringLiteral("a\tb\tc;d"), 0, 3},
        {"none keeps the selection", QStringLiteral("abc def"), 2, 2},
        {"none with nothing selected", QStringLiteral("abc"), -1, -1},
        {"separators inside quotes do not count", QStringLiteral("\"a;b;c\",d"), 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectSeparatorIndex(c.line, candidates, c.current), c.expected) << c.name;
}

TEST(CsvText, Decoding)
{
    // UTF-8 with a byte-order mark, and the same text in Windows-1252.
    EXPECT_EQ(DecodeTextFile(QByteArray("\xEF\xBB\xBF" "M\xC3\xBCller;\xE2\x82\xAC")), QStringLiteral("Müller;€"));
    // In Windows-1252, byte 0x80 is the euro sign and 0x9F is Y with diaeresis, so these bytes
    // show the code page at work rather than Latin-1.
    EXPECT_EQ(DecodeTextFile(QByteArray("M\xFCller;\x80;\x9F")), QStringLiteral("Müller;€;Ÿ"));
    // One stray byte makes the whole file Windows-1252, also where it looked like UTF-8.
    EXPECT_EQ(DecodeTextFile(QByteArray("\xC3\xBC;\xFC")), QStringLiteral("Ã¼;ü"));
    // UTF-16 by its byte-order mark, little and big endian (with a character outside the BMP).
    const QString text = QStringLiteral("Müller;€;") + QString::fromUtf8("😀");
    // The byte-order marks are FF FE for little endian and FE FF for big endian.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    // The loop walks UTF-16 code units, so the emoji is written as its two surrogate units, each
    // split into a low and a high byte.
    for (QChar c : text) {
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    EXPECT_EQ(DecodeTextFile(le), text);
    EXPECT_EQ(DecodeTextFile(be), text);
}

// Reading a file piece by piece gives the text the whole bytes give, wherever the pieces cut a
// sequence: marks, UTF-16, a stray byte late in the file, a sequence the file cuts short, one
// that ends exactly at the end; from a file on disk and from a device that cannot seek.
TEST(CsvText, ReadInPiecesAsDecodedWhole)
{
    const QByteArray emoji = QString::fromUtf8("😀").toUtf8();
    // Each line is 17 bytes, so 3000 lines make about 51000 bytes. That is more than a 4096-byte
    // piece but less than 64 KiB, so the largest piece size reads the file in one go.
    QByteArray long8;
    for (int i = 0; i < 3000; ++i)
        long8 += "M\xC3\xBCller \xE2\x82\xAC " + emoji + "\n";
    QByteArray le("\xFF\xFE");
    for (QChar c : QStringLiteral("Müller;€"))
        le += QByteArray{char(c.unicode() & 0xFF), char(c.unicode() >> 8)};
    // The tails of long8 put a stray byte, a cut sequence or a complete sequence at the very end,
    // after many lines of valid UTF-8.
    const QList<QByteArray> files = {
        QByteArray(), QByteArray("\xEF\xBB\xBF"), QByteArray("\xEF\xBB"), QByteArray("a"),
        QByteArray("\xEF\xBB\xBF" "M\xC3\xBCller;\xE2\x82\xAC"), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "a"),
        le, QByteArray("\xFE\xFF\0a", 4),
        long8, long8 + "\xFC", long8 + "\xE2\x82", long8 + "\xF0\x9F\x98", long8 + "\xC3", long8 + emoji,
        QByteArray("M\xFCller;\x80"), QByteArray("ab\xE2\x82\xAC"),
    };
    for (const QByteArray& bytes : files) {
        // The whole-bytes decode is the reference that every piece size has to match.
        const QString expected = core::DecodeTextFile(bytes);
        // Piece sizes from 1 to 7 cut every multibyte sequence and byte-order mark at each
        // possible offset.
        for (qint64 piece : {1, 2, 3, 4, 5, 7, 4096, 64 * 1024}) {
            // A fresh buffer is opened on each pass, because reading moves the device to its end.
            QBuffer device;
            device.setData(bytes);
            device.open(QIODevice::ReadOnly);
            EXPECT_EQ(core::ReadTextFile(device, piece), expected)
                << bytes.left(12).toHex().toStdString() << " (" << bytes.size() << " bytes) in pieces of " << piece;
        }
    }
    // The file on disk is read with the default piece size, and its last two bytes are a cut euro
    // sign.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("brief.html")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(long8 + "\xE2\x82");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(core::ReadTextFile(file), core::DecodeTextFile(long8 + "\xE2\x82"));
    file.close();

    QProcess cat;   // a pipe: read once, as a whole
    // printf with octal escapes writes the two bytes C3 BC, which is "ü" in UTF-8. The process has
    // finished before it is read.
    cat.start(QStringLiteral("printf"), {QStringLiteral("\\303\\274")});
    ASSERT_TRUE(cat.waitForFinished(10000));
    EXPECT_EQ(core::ReadTextFile(cat), QStringLiteral("ü"));
}

// A UTF-16 surrogate without its partner comes out as U+FFFD (whole and in pieces cut between
// the two halves of a pair); a U+FEFF after the byte-order mark or at the start of a line is
// text and stays, also in the line reader.
TEST(CsvText, LoneSurrogatesAndInnerByteOrderMarks)
{
    // The 16 bytes are: the mark, 'A', a lone high surrogate, 'B', the pair for the emoji, a lone
    // low surrogate, and a lone high surrogate at the very end.
    const QByteArray le("\xFF\xFE" "A\0" "\x3D\xD8" "B\0" "\x3D\xD8\x00\xDE" "\x00\xDE" "\x3D\xD8", 16);
    const QString expected = QStringLiteral("A\uFFFDB") + QString::fromUtf8("😀") + QStringLiteral("\uFFFD\uFFFD");
    // the file's last character, a high surrogate without its partner, is a cut character: left out
    core::TTextFileKind kind;
    // The whole-file decode leaves out the final unpaired high surrogate and reports a cut line,
    // so the expected text is chopped by one.
    EXPECT_EQ(DecodeTextFile(le, &kind), expected.chopped(1));
    EXPECT_EQ(kind.cutLine, 1);
    // Decoding starts after the mark because the encoding is given directly. Pieces of 1 to 3
    // bytes split both code units and surrogate pairs.
    for (int size = 1; size <= 3; ++size) {
        core::TextDecoder decoder(core::TextEncoding::Utf16LE);
        QString text;
        for (qsizetype at = 2; at < le.size(); at += size)
            text += decoder.Decode(QByteArrayView(le).sliced(at, std::min<qsizetype>(size, le.size() - at)));
        // Finish turns the high surrogate still pending at the end into U+FFFD. That is why the
        // piecewise text keeps both trailing replacement characters.
        text += decoder.Finish();
        EXPECT_EQ(text, expected) << "pieces of " << size;
    }

    // Only the first EF BB BF is a byte-order mark. The second one and the one that opens line two
    // are U+FEFF characters in the text.
    const QByteArray twoMarks("\xEF\xBB\xBF\xEF\xBB\xBF" "a\r\n\xEF\xBB\xBF" "b\r\n");
    EXPECT_EQ(DecodeTextFile(twoMarks), QStringLiteral("\uFEFFa\r\n\uFEFFb\r\n"));
    QBuffer device;
    device.setData(twoMarks);
    device.open(QIODevice::ReadOnly);
    core::TextFileLineReader reader(device, 4);
    QStringList lines;
    QStringView line;
    while (reader.NextLine(line))
        lines << line.toString();
    // The lines come back without their CR LF, and each still begins with U+FEFF.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFFb")}));
}

TEST(CsvText, SnifferDecidesEncodingAndRefusesNonText)
{
    // A fixed-seed linear congruential generator gives the same 4096 bytes on every run. Each byte
    // comes from the high bits of the state.
    QByteArray random;
    quint32 x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        random += char(x >> 23);
    }
    QByteArray controls;
    // Each run of eight turns adds one 0x01 byte and seven "ab" pairs, so there is no NUL, but
    // control bytes are frequent.
    for (int i = 0; i < 200; ++i)
        controls += (i % 8 == 0) ? "\x01" : "ab";  // no NUL, but one character in sixteen a control
    struct Case {
        const char* name;
        QByteArray bytes;
        core::TextEncoding encoding;
        int bomLength;
        bool isText;
    };
    using E = core::TextEncoding;
    // Unlike the whole-file decode, the sniffer treats a UTF-8 sequence cut at the end as
    // Windows-1252. UTF-16 holding NUL characters counts as not text.
    const Case cases[] = {
        {"ASCII", "a;b\r\n", E::Utf8, 0, true},
        {"UTF-8", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", E::Utf8, 0, true},
        {"UTF-8 with mark", "\xEF\xBB\xBFx", E::Utf8, 3, true},
        {"Windows-1252", "M\xFCller \x80", E::Windows1252, 0, true},
        {"cut UTF-8 at the end", "ab\xE2\x82", E::Windows1252, 0, true},
        {"UTF-16 LE", QByteArray("\xFF\xFEM\0\xFC\0", 6), E::Utf16LE, 2, true},
        {"UTF-16 BE", QByteArray("\xFE\xFF\0M\0\xFC", 6), E::Utf16BE, 2, true},
        {"UTF-16 holding NUL characters", QByteArray("\xFF\xFE\0\0a\0", 6), E::Utf16LE, 2, false},
        {"NUL byte", QByteArray("a;b\0c", 5), E::Utf8, 0, false},
        // a line of random bytes that happens to be UTF-8 beyond ASCII makes them UTF-8 with foreign lines
        {"random bytes", random, E::Utf8, 0, false},
        {"many control characters", controls, E::Utf8, 0, false},
        {"empty", "", E::Utf8, 0, true},
    };
    for (const Case& c : cases) {
        // Feeding in pieces must not change the verdict. A 1 MiB piece holds any case whole, and
        // the reported size always equals the number of bytes fed.
        for (int size : {1, 2, 3, 7, 1 << 20}) {
            core::TextSniffer sniffer;
            for (qsizetype at = 0; at < c.bytes.size(); at += size)
                sniffer.Feed(QByteArrayView(c.bytes).sliced(at, std::min<qsizetype>(size, c.bytes.size() - at)));
            const core::TTextFileKind kind = sniffer.Finish();
            EXPECT_EQ(kind.encoding, c.encoding) << c.name << ", pieces of " << size;
            EXPECT_EQ(kind.bomLength, c.bomLength) << c.name;
            EXPECT_EQ(kind.isText, c.isText) << c.name;
            EXPECT_EQ(kind.size, c.bytes.size()) << c.name;
        }
    }
}

TEST(Mapping, AutomaticAndInitial)
{
    // AutomaticMapping returns the index of the column it picks, here column 1. In the second case
    // the header "E-MAIL" at 1 is chosen ahead of the address at 2.
    EXPECT_EQ(AutomaticMapping({"Meier", "meier@x.de", "Hans"}), QStringList({"1"}));
    EXPECT_EQ(AutomaticMapping({"Name", "E-MAIL", "x@y.de"}), QStringList({"1"}));
    EXPECT_EQ(AutomaticMapping({"Meier", "Hans"}), QStringList());
    EXPECT_EQ(AutomaticMapping({}), QStringList());

    const QStringList values = {"Meier", "meier@x.de", "Hans"};
    struct Case {
        const char* name;
        QStringList inMemory;
        QString stored;
        QStringList expected;
    };
    // The last argument asks for three target entries, and shorter results are padded with -1 at
    // the front. A stored mapping applies only with exactly three entries that are all numbers;
    // otherwise the automatic one is used. An in-memory mapping longer than three gives an empty
    // list.
    const Case cases[] = {
        {"automatic maps the first column", {}, "", {"-1", "-1", "1"}},
        {"stored mapping of the right length", {}, "2\r\n0\r\n-1\r\n", {"2", "0", "-1"}},
        {"stored mapping one short", {}, "0\r\n1\r\n", {"-1", "-1", "1"}},
        {"stored mapping one long", {}, "0\r\n1\r\n2\r\n0\r\n", {"-1", "-1", "1"}},
        {"stored entry not a number", {}, "2\r\nx\r\n-1\r\n", {"-1", "-1", "1"}},
        {"in-memory mapping wins and is padded", {"0", "2"}, "2\r\n0\r\n-1\r\n", {"-1", "0", "2"}},
        {"in-memory mapping too long applies nothing", {"0", "1", "2", "0"}, "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InitialMapping(c.inMemory, c.stored, values, 3), c.expected) << c.name;
    // Without an address column, the automatic mapping adds nothing, so all three entries stay -1.
    EXPECT_EQ(InitialMapping({}, "", {"a", "b"}, 3), QStringList({"-1", "-1", "-1"}));
}

TEST(Mapping, OrderRowAndStoredForm)
{
    const QStringList values = {"Meier", "meier@x.de", "Hans"};
    struct Case {
        const char* name;
        QStringList mapping;
        QStringList row;
    };
    // Entry i picks the value for target i. An entry of -1, or one past the end of the values,
    // gives an empty text.
    const Case cases[] = {
        {"control order", {"2", "0", "1"}, {"meier@x.de", "Meier", "Hans"}},
        {"unmapped and beyond the values", {"-1", "7", "1"}, {"meier@x.de", "", ""}},
        {"one column", {"0"}, {"Meier"}},
        {"one column taken twice", {"1", "0", "1"}, {"meier@x.de", "Meier", "meier@x.de"}},
        {"no mapping", {}, {}},
    };
    for (const Case& c : cases) {
        // Both the direct form and the column form of the run must produce the same row.
        EXPECT_EQ(OrderRow(values, c.mapping), c.row) << c.name;
        // the run's form: the columns read once, the values handed over
        EXPECT_EQ(OrderRowByColumns(QStringList(values), MappingColumns(c.mapping)), c.row) << c.name;
    }
    // OrderRow and OrderRowByColumns leave the source values unchanged.
    EXPECT_EQ(values, QStringList({"Meier", "meier@x.de", "Hans"}));
    EXPECT_EQ(OrderRow({}, {"0", "1"}), QStringList({"", ""}));

    // The stored form puts CR LF after every entry, including the last one.
    EXPECT_EQ(JoinMapping({"-1", "0", "2"}), QStringLiteral("-1\r\n0\r\n2\r\n"));
    EXPECT_EQ(ParseStoredMapping(QStringLiteral("-1\r\n0\r\n2\r\n")), QStringList({"-1", "0", "2"}));
    EXPECT_EQ(ParseStoredMapping(QString()), QStringList());
    // A stored entry that is not an integer makes the whole parse fail. An empty text, by
    // contrast, parses to an empty list.
    EXPECT_FALSE(ParseStoredMapping(QStringLiteral("1\r\n1.5\r\n")).has_value());
    // A mapping maps a column when any of its entries is not -1.
    EXPECT_TRUE(MapsAnyColumn({"-1", "0"}));
    EXPECT_FALSE(MapsAnyColumn({"-1", "-1"}));
    EXPECT_FALSE(MapsAnyColumn({}));
}

TEST(Overview, Texts)
{
    EXPECT_EQ(SeparatorDescription(u';'), QStringLiteral("; (Semikolon)"));
    EXPECT_EQ(SeparatorDescription(u','), QStringLiteral(", (Komma)"));
    EXPECT_EQ(SeparatorDescription(u':'), QStringLiteral(": (Doppelpunkt)"));
    EXPECT_EQ(SeparatorDescription(kTab), QStringLiteral("Tabulator"));
    // A null character is also described as the tab.
    EXPECT_EQ(SeparatorDescription(QChar()), QStringLiteral("Tabulator"));

    // A 17-character path is short enough and comes back unchanged.
    EXPECT_EQ(ShortFileName(QStringLiteral("/home/a/liste.csv")), QStringLiteral("/home/a/liste.csv"));
    // 36 characters: the first 30 - 9 characters, ".../" and the 9-character name.
    EXPECT_EQ(ShortFileName(QStringLiteral("/home/anna/dokumente/2024/liste.csv")),
              QStringLiteral("/home/anna/dokumente/.../liste.csv"));
    // The file name alone is 36 characters, which leaves no room for the directory, so only ".../"
    // and the name remain.
    const QString longName = QStringLiteral("/x/") + QString(32, u'n') + QStringLiteral(".csv");
    EXPECT_EQ(ShortFileName(longName), QStringLiteral(".../") + QString(32, u'n') + QStringLiteral(".csv"));
}
