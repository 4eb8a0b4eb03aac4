// Text files with lines in another encoding, and files whose last character is cut: every reader
// of text files (whole bytes, a device read whole, pieces cut anywhere) gives the same text and
// names the same lines.
#include "core/TextFile.h"

#include <QBuffer>
#include <gtest/gtest.h>

using core::TextEncoding;

namespace {

struct Case {
    const char* name;
    QByteArray bytes;
    QString text;
    TextEncoding encoding;
    std::vector<qint64> foreignLines;
    qint64 cutLine;
};

// The expected texts are written in this source as UTF-8 literals; QString::fromUtf8 turns them
// into the QString the readers return.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Each case goes through DecodeTextFile once and through ReadTextFile and TextFileReader once per
// piece size, so every entry must hold for all three readers alike.
const Case kCases[] = {
    {"a UTF-8 list with a Windows-1252 line appended",
     "Name;Ort\r\nM\xC3\xBCller;J\xC3\xB6rg\r\n0;neu@x.de;B\xE4" "cker;J\xFCrgen;M\xFCnchen;\r\n",
     u("Name;Ort\r\nMüller;Jörg\r\n0;neu@x.de;Bäcker;Jürgen;München;\r\n"), TextEncoding::Utf8, {3}, 0},
    {"foreign lines among LF, CR LF and lone CR line ends, the last without an end",
     "\xE4\rM\xC3\xBCller\nstra\xDF" "e\r\n\r\nGr\xC3\xB6\xC3\x9F" "e\r\xFC",
     u("ä\rMüller\nstraße\r\n\r\nGröße\rü"), TextEncoding::Utf8, {1, 3, 6}, 0},
    {"a UTF-8 sequence broken off by a line end makes that line foreign",
     "\xC3\xA4\r\nx\xC3\r\n\xC3\xA4", u("ä\r\nxÃ\r\nä"), TextEncoding::Utf8, {2}, 0},
    {"no line is UTF-8 beyond ASCII: Windows-1252 throughout",
     "Stra\xDF" "e\r\nK\xF6ln \x80\r\n", u("Straße\r\nKöln €\r\n"), TextEncoding::Windows1252, {}, 0},
    {"UTF-8 whose last line is UTF-8 before its cut last character: the cut character is left out",
     "Name\r\nM\xC3\xBCller\r\nM\xC3\xBCl \xC3", u("Name\r\nMüller\r\nMül "), TextEncoding::Utf8, {}, 3},
    // The last line as a whole: ASCII but for a last letter that is a UTF-8 lead byte in
    // Windows-1252 (ß, é, à-ï, Ä, Ö, Ü) is a Windows-1252 line appended by another program.
    {"a UTF-8 list with a Windows-1252 last line ending in \"Weiß\" and no line end",
     "Name\r\nM\xC3\xBCller\r\n0;w@x.de;Wei\xDF", u("Name\r\nMüller\r\n0;w@x.de;Weiß"), TextEncoding::Utf8, {3}, 0},
    {"a Windows-1252 last line ending in \"é\" after a UTF-8 line", "J\xC3\xB6rg\nRen\xE9", u("Jörg\nRené"),
     TextEncoding::Utf8, {2}, 0},
    {"a Windows-1252 last line ending in \"Ü\" after a UTF-8 line ending in CR", "\xC3\xA4\rK\xDC", u("ä\rKÜ"),
     TextEncoding::Utf8, {2}, 0},
    {"a lone lead byte as the whole last line is the Windows-1252 letter it stands for",
     "Name\r\nM\xC3\xBCller\r\n\xC3", u("Name\r\nMüller\r\nÃ"), TextEncoding::Utf8, {3}, 0},
    // Bytes that are no character in Windows-1252 cannot end that reading either: a cut.
    {"a cut three-byte character whose second byte Windows-1252 leaves undefined",
     "\xC3\xA4\nx\xE1\x81", u("ä\nx"), TextEncoding::Utf8, {}, 2},
    {"a cut four-byte character whose second byte Windows-1252 leaves undefined",
     "\xC3\xA4\nx\xF0\x9D", u("ä\nx"), TextEncoding::Utf8, {}, 2},
    {"a cut four-byte character in a line with UTF-8 before it",
     "\xC3\xA4 \xF0\x9F\x98", u("ä "), TextEncoding::Utf8, {}, 1},
    {"ASCII with one lead byte at its end reads as Windows-1252 (nothing says UTF-8)",
     "abc\xC3", u("abcÃ"), TextEncoding::Windows1252, {}, 0},
    {"UTF-16 LE with an odd last byte", QByteArray("\xFF\xFE" "A\0\r\0\n\0B\0C", 11), u("A\r\nB"), TextEncoding::Utf16LE, {}, 2},
    {"UTF-16 BE ending in a high surrogate", QByteArray("\xFE\xFF\0x\xD8\x3D", 6), u("x"), TextEncoding::Utf16BE, {}, 1},
    {"a whole UTF-16 file", QByteArray("\xFF\xFE\xE4\0", 4), u("ä"), TextEncoding::Utf16LE, {}, 0},
    {"UTF-8 with its byte-order mark and one foreign line", "\xEF\xBB\xBFk\xF6ln\r\nx", u("köln\r\nx"), TextEncoding::Utf8, {1}, 0},
    {"long ASCII lines with a foreign byte and a UTF-8 letter after them",
     "0123456789abcdefghij\r\n0123456789abcdefghi\xE4j\r\n0123456789abcdefghiJ\xC3\xB6rg\r\nabcdefghijklmnopq\xC3",
     u("0123456789abcdefghij\r\n0123456789abcdefghiäj\r\n0123456789abcdefghiJörg\r\nabcdefghijklmnopqÃ"), TextEncoding::Utf8, {2, 4}, 0},
};

}   // namespace

// Three ways in: DecodeTextFile takes all bytes at once, ReadTextFile reads a device in pieces of
// the given size, and TextFileReader is first asked for the Kind, then started with it and read
// part by part.
TEST(TextFile, ForeignLinesAndCutCharactersAlikeInEveryReader)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        core::TTextFileKind kind;
        EXPECT_EQ(core::DecodeTextFile(c.bytes, &kind), c.text);
        EXPECT_EQ(kind.encoding, c.encoding);
        EXPECT_EQ(kind.foreignLines, c.foreignLines);
        EXPECT_EQ(kind.cutLine, c.cutLine);

        // Pieces of 1, 2, 3 and 5 bytes split CR LF pairs and multi-byte sequences at every place
        // the cases have them; 64 KiB takes each case in one piece, as a whole-file read would.
        for (qint64 piece : {1, 2, 3, 5, 64 * 1024}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            QBuffer device;
            device.setData(c.bytes);
            device.open(QIODevice::ReadOnly);
            core::TTextFileKind readKind;
            EXPECT_EQ(core::ReadTextFile(device, piece, &readKind), c.text);
            EXPECT_EQ(readKind.foreignLines, c.foreignLines);
            EXPECT_EQ(readKind.cutLine, c.cutLine);

            // ReadTextFile has read the buffer to its end, so the reader must be put back at the
            // first byte or it would see an empty file.
            device.seek(0);
            core::TextFileReader reader(device, piece);
            // Kind() is asked before Start(): the reader sniffs the encoding, the foreign lines
            // and the cut first, and Start then decodes with what was found.
            const core::TTextFileKind sniffed = reader.Kind();
            EXPECT_EQ(sniffed.encoding, c.encoding);
            EXPECT_EQ(sniffed.foreignLines, c.foreignLines);
            EXPECT_EQ(sniffed.cutLine, c.cutLine);
            reader.Start(sniffed);
            QString text, part;
            // Read fills one part per call and returns false at the end; the parts joined must
            // equal the text decoded from the whole bytes.
            while (reader.Read(part))
                text += part;
            EXPECT_EQ(text, c.text);
        }
    }
}

// Long runs of printable ASCII are looked at several bytes at a time: the byte that ends a run
// (a NUL, a control character, DEL, a byte beyond ASCII) counts as it does read byte by byte.
TEST(TextFile, TheByteAfterALongAsciiRunCountsWhereverThePieceEnds)
{
    // Forty letters make runs long enough to be looked at several bytes at a time, so the byte
    // that ends a run can fall anywhere in such a step.
    const QByteArray letters(40, 'a');
    struct Sniffed {
        const char* name;
        QByteArray bytes;
        bool isText;
    };
    // With a NUL at index 16, pieces of 7 end at 7, 14 and 21 and put it inside the third piece,
    // while pieces of 9 end at 9 and 18 and put it inside the second; each case must sniff the
    // same for every size.
    const Sniffed cases[] = {
        {"a NUL after sixteen letters", letters.left(16) + QByteArray(1, '\0') + letters, false},
        {"one DEL among many letters", letters + "\x7F" + letters, true},
        {"a control character or DEL every ninth byte",
         letters.left(8) + "\x01" + letters.left(8) + "\x7F" + letters.left(8) + "\x1B" + letters.left(8) + "\x7F" + letters.left(8), false},
        {"tabs, form feeds and line ends are text", letters + "\t" + letters + "\f" + letters + "\r\n" + letters + "\n", true},
    };
    // A lone DEL among 81 bytes still counts as text, while four control bytes or DELs among 44
    // bytes do not; tabs, form feeds, CR and LF never count against it.
    for (const Sniffed& c : cases) {
        SCOPED_TRACE(c.name);
        for (qint64 piece : {1, 7, 9, 64 * 1024}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            QBuffer device;
            device.setData(c.bytes);
            device.open(QIODevice::ReadOnly);
            // Only the sniffing is checked here, so Kind() is asked without Start() or any Read.
            EXPECT_EQ(core::TextFileReader(device, piece).Kind().isText, c.isText);
        }
    }
}

TEST(TextFile, TheNoticeNamesTheFileTheFirstLinesAndTheCut)
{
    core::TTextFileKind kind;
    // A default kind has no foreign lines and no cut, and the notice is then empty: nothing to
    // tell the user.
    EXPECT_EQ(core::TextFileNotice("/tmp/a.csv", kind), QString());
    // One foreign line is named by its number in a sentence of its own.
    kind.foreignLines = {300001};
    EXPECT_EQ(core::TextFileNotice("/tmp/a.csv", kind),
              u("Die Zeile 300001 der Datei \"/tmp/a.csv\" ist nicht in UTF-8 geschrieben wie der Rest der Datei; "
                "sie wurde als Windows-1252 gelesen."));
    // Seven foreign lines are counted; only the first five are listed, followed by an ellipsis.
    // The cut adds a second sentence after a line break, naming the line it is in.
    kind.foreignLines = {2, 3, 5, 7, 11, 13, 17};
    kind.cutLine = 20;
    EXPECT_EQ(core::TextFileNotice("/tmp/a.csv", kind),
              u("7 Zeilen der Datei \"/tmp/a.csv\" sind nicht in UTF-8 geschrieben wie der Rest der Datei (Zeilen 2, 3, "
                "5, 7, 11, …); sie wurden als Windows-1252 gelesen.\n"
                "Die Datei \"/tmp/a.csv\" endet mitten in einem Zeichen (Zeile 20): Das unvollständige letzte Zeichen "
                "wurde weggelassen."));
}
