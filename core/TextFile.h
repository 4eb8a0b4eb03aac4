#pragma once
// Decoding of text files written as "ANSI text": UTF-8 when the bytes are valid UTF-8, otherwise
// Windows-1252; a UTF-16 byte-order mark makes the file UTF-16 (little or big endian).
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QLatin1StringView>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace core {

enum class TextEncoding { Utf8, Windows1252, Utf16LE, Utf16BE };
struct TTextFileKind;

// The byte-order mark at the start of a file: its encoding and its length in bytes.
struct TByteOrderMark {
    TextEncoding encoding;
    int length;
};
// Nothing when the bytes do not start with the mark of UTF-8, UTF-16 LE or UTF-16 BE.
std::optional<TByteOrderMark> ByteOrderMark(QByteArrayView head);

// The text of a file's bytes: UTF-16 by its byte-order mark, else UTF-8 when a line is UTF-8
// beyond ASCII (a byte-order mark is dropped), its lines that are no UTF-8 read as Windows-1252;
// otherwise Windows-1252. A last character the file cuts short is left out (TextSniffer).
// `kind`, when given, receives how the bytes were read (for TextFileNotice).
QString DecodeTextFile(const QByteArray& bytes, TTextFileKind* kind = nullptr);

// The text of a device's bytes from its current position to its end, by the rule of
// DecodeTextFile. UTF-8 is decoded piece by piece straight into the text, so a big file's bytes
// are never held as a whole beside it; where that rule needs all the bytes (a UTF-16 mark, bytes
// that are no UTF-8), the device is read again from where it started. `piece` is the read size.
QString ReadTextFile(QIODevice& device, qint64 piece = 64 * 1024, TTextFileKind* kind = nullptr);

// Windows-1252 text of bytes (every byte is one character).
QString DecodeWindows1252(QByteArrayView bytes);

// How a file's bytes are to be read, decided over the whole file.
struct TTextFileKind {
    TextEncoding encoding = TextEncoding::Utf8;
    int bomLength = 0;
    // False for bytes that are no text: a NUL byte (outside UTF-16), or more than one character
    // in twenty that is a control character or an undefined byte.
    bool isText = true;
    qint64 size = 0;  // bytes seen
    // A UTF-8 file with lines that are no UTF-8 (another program appended them in the user's code
    // page): those lines, counted from 1 in ascending order, each read as Windows-1252. A line
    // ends at LF, CR LF or a lone CR.
    std::vector<qint64> foreignLines;
    // The file ends inside a character (a UTF-8 sequence without its last bytes, an odd byte or a
    // lone high surrogate of UTF-16): the line of that character, counted from 1; 0 when the last
    // character is whole. The cut character is left out of the text. The last line is decided as
    // a whole: one that is UTF-8 beyond ASCII before its last bytes is cut; one that is ASCII but
    // for them is a Windows-1252 line (named in foreignLines of a UTF-8 file) when those bytes
    // are characters of Windows-1252, and cut only when one of them is not.
    qint64 cutLine = 0;
};

// The German notice for a text file read with lines in another encoding or with its last
// character cut; empty when the file was read as it is. Names the file and the first few lines.
QString TextFileNotice(const QString& fileName, const TTextFileKind& kind);

// For readers of records (lists, CSV files), which refuse a file cut short whole: "Die Datei
// "<name>" ist beschädigt: Sie endet mitten in einem Zeichen (Zeile N)." when the kind says its
// last character was cut; empty otherwise.
QString TextFileDamage(const QString& fileName, const TTextFileKind& kind);

// Why a reader of records refuses a file whose kind says it holds no text, in German, naming
// the file: UTF-16 without its mark (by the first bytes, `head`) is named as such.
QString NoTextRefusal(const QString& fileName, QByteArrayView head);

// Bytes that look like UTF-16 text written without a byte-order mark: an even number of them,
// zero bytes at the odd places (little endian) or at the even ones (big endian) for at least a
// quarter of the characters, and none at the others.
bool LooksLikeUtf16WithoutMark(QByteArrayView bytes);

// Looks at a file's bytes piece by piece (cut anywhere) and decides its TTextFileKind: a UTF-16
// or UTF-8 byte-order mark names the encoding, otherwise the file is UTF-8 when a line holds
// UTF-8 beyond ASCII (the lines that are no UTF-8 then named in foreignLines), Windows-1252 when
// no line does.
class TextSniffer {
public:
    void Feed(QByteArrayView bytes);
    TTextFileKind Finish();

private:
    void FeedText(QByteArrayView bytes);
    void EndLine();
    QByteArray m_head;  // the first bytes until the byte-order mark is known
    bool m_started = false;
    std::optional<TByteOrderMark> m_bom;
    std::optional<QStringDecoder> m_utf16;
    qint64 m_utf16Bytes = 0;   // UTF-16 bytes after the mark
    QByteArray m_tail;         // and the last two of them
    // UTF-8 check, byte by byte over pieces cut anywhere
    int m_need = 0;                          // continuation bytes the current sequence still needs
    unsigned char m_lo = 0x80, m_hi = 0xBF;  // the range of the next continuation byte
    unsigned char m_seq[4] = {};             // the bytes of the current sequence so far
    int m_seqLength = 0;
    bool m_lineBad = false;                  // the current line holds bytes that are no UTF-8
    bool m_lineWide = false;                 // the current line holds a UTF-8 sequence beyond ASCII
    bool m_lastCR = false;
    bool m_utf8 = false;                     // a line that is UTF-8 beyond ASCII was seen
    qint64 m_line = 1;
    std::vector<qint64> m_foreign;
    qint64 m_size = 0;
    qint64 m_chars = 0;
    qint64 m_nul = 0;
    qint64 m_controls = 0;   // C0 controls other than tab, line ends, form feed; DEL
    qint64 m_undefined = 0;  // bytes Windows-1252 leaves undefined
};

// Decodes a file's bytes piece by piece (cut anywhere) in a known encoding. A UTF-16 surrogate
// without its partner comes out as a replacement character.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding);
    // In the kind's encoding, its foreign lines as Windows-1252, its cut last character left out.
    explicit TextDecoder(const TTextFileKind& kind);
    QString Decode(QByteArrayView bytes);
    // What an incomplete sequence at the end of the bytes leaves (replacement characters), or
    // nothing when the kind says the last character was cut.
    QString Finish();

private:
    void DecodeMixed(QByteArrayView bytes, QString& text);
    TextEncoding m_encoding;
    std::optional<QStringDecoder> m_decoder;
    std::vector<qint64> m_foreign;   // lines read as Windows-1252
    size_t m_nextForeign = 0;
    qint64 m_line = 1;
    bool m_lastCR = false;
    bool m_dropCut = false;
    QChar m_pendingHigh;  // UTF-16: a high surrogate at the end of the last piece
    int m_oddByte = -1;   // UTF-16: the last piece's odd last byte
};

// A text file read as decoded pieces with constant memory. Kind() reads the whole file once to
// decide how to decode it (or takes a kind decided before); Read() then gives the text piece by
// piece. The progress callback runs after every piece read in either pass and may raise to stop.
class TextFileReader {
public:
    // The device is open for reading at its start and can seek back (a file).
    explicit TextFileReader(QIODevice& device, qint64 pieceSize = qint64(256) << 10);

    void SetProgress(std::function<void()> progress) { m_progress = std::move(progress); }
    // The first pass; raises std::runtime_error when the file cannot be read.
    TTextFileKind Kind();
    // Reading starts after the byte-order mark, in the kind's encoding.
    void Start(const TTextFileKind& kind);
    // The next piece of text; false at the end. Raises std::runtime_error on a read error.
    bool Read(QString& text);

private:
    QIODevice& m_device;
    qint64 m_pieceSize;
    qint64 m_start = 0;
    std::function<void()> m_progress;
    std::optional<TextDecoder> m_decoder;
    bool m_atEnd = false;
};

// Reads a text file line by line with the rule of DecodeTextFile (UTF-8 with its foreign lines as
// Windows-1252, or Windows-1252) while holding only about one piece of the file (whole lines) in
// memory: a first pass decides the encoding, the second decodes piece by piece.
class TextFileLineReader {
public:
    // The device is open for reading and can seek back to its start (a file).
    explicit TextFileLineReader(QIODevice& device, qint64 pieceSize = qint64(1) << 20);

    // The next line without its end (CR LF, LF or a lone CR); the view lasts until the next call.
    // False at the end of the file or after a read error.
    bool NextLine(QStringView& line);
    // How the line NextLine gave last ended: "\r\n", "\n", "\r", or '' at the end of the file.
    QLatin1StringView LineEnd() const { return m_lineEnd; }

    bool Utf8() const { return m_utf8; }
    // Empty unless reading failed (the first pass already reports an unreadable file).
    QString ErrorString() const { return m_error; }

private:
    // Appends bytes up to the end of a line (or the end of the file) to m_raw; false at the end.
    bool ReadPiece(QByteArray& piece);
    bool LoadText();
    bool Fail();

    QIODevice& m_device;
    qint64 m_pieceSize;
    bool m_utf8 = true;
    std::optional<TextDecoder> m_decoder;   // for UTF-8 (its foreign lines, its cut last character)
    bool m_atEnd = false;
    QByteArray m_carry; // bytes read after the last line end of the previous piece
    QString m_text;     // the decoded current piece
    qsizetype m_pos = 0;
    QLatin1StringView m_lineEnd;
    QString m_error;
};

} // namespace core
