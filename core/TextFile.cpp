#include "core/TextFile.h"

#include <cstring>
#include <algorithm>

#include <QIODevice>
#include <QStringDecoder>
#include <stdexcept>

namespace core {

// The byte-order mark at the start of a file is taken off before decoding; a U+FEFF after it (or
// at the start of a later piece) is text and stays.
constexpr auto kKeepBom = QStringDecoder::Flag::ConvertInitialBom;

namespace {

// Windows-1252 where it differs from Latin-1 (0x80..0x9F).
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                  0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const QByteArrayView kBom("\xEF\xBB\xBF");

// The length of the part of data that ends with the last line end; a CR as the very last byte
// is left out unless the file ends there (an LF may follow it in the next piece).
qsizetype WholeLines(QByteArrayView data, bool atEnd)
{
    if (atEnd)
        return data.size();
    for (qsizetype i = data.size() - 1; i >= 0; --i) {
        if (data[i] == '\n')
            return i + 1;
        if (data[i] == '\r' && i + 1 < data.size())
            return i + 1;
    }
    return 0;
}

} // namespace

QString DecodeWindows1252(QByteArrayView data)
{
    QString text(data.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out[i] = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

std::optional<TByteOrderMark> ByteOrderMark(QByteArrayView head)
{
    if (head.startsWith(kBom))
        return TByteOrderMark{TextEncoding::Utf8, 3};
    if (head.startsWith("\xFF\xFE"))
        return TByteOrderMark{TextEncoding::Utf16LE, 2};
    if (head.startsWith("\xFE\xFF"))
        return TByteOrderMark{TextEncoding::Utf16BE, 2};
    return std::nullopt;
}

QString DecodeTextFile(const QByteArray& bytes, TTextFileKind* kind)
{
    QByteArrayView data(bytes);
    const auto bom = ByteOrderMark(data);
    if (!bom || bom->encoding == TextEncoding::Utf8) {
        // The common case at its own speed: all of it UTF-8.
        const QByteArrayView text = bom ? data.sliced(bom->length) : data;
        if (text.isValidUtf8()) {
            if (kind) {
                *kind = TTextFileKind{};
                kind->bomLength = bom ? bom->length : 0;
                kind->size = data.size();
            }
            return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | kKeepBom).decode(text);
        }
    }
    TextSniffer sniffer;
    sniffer.Feed(data);
    TTextFileKind found = sniffer.Finish();
    TextDecoder decoder(found);
    QString text = decoder.Decode(data.sliced(found.bomLength));
    text += decoder.Finish(); // in this order: Finish gives what Decode left
    if (kind)
        *kind = std::move(found);
    return text;
}

QString TextFileNotice(const QString& fileName, const TTextFileKind& kind)
{
    QStringList parts;
    const auto& lines = kind.foreignLines;
    if (lines.size() == 1) {
        parts << QStringLiteral("Die Zeile %1 der Datei \"%2\" ist nicht in UTF-8 geschrieben wie der Rest der Datei; "
                                "sie wurde als Windows-1252 gelesen.")
                     .arg(lines.front())
                     .arg(fileName);
    } else if (lines.size() > 1) {
        constexpr size_t Shown = 5;
        QStringList numbers;
        for (size_t i = 0; i < lines.size() && i < Shown; ++i)
            numbers << QString::number(lines[i]);
        QString list = numbers.join(QStringLiteral(", "));
        if (lines.size() > Shown)
            list += QStringLiteral(", …");
        parts << QStringLiteral("%1 Zeilen der Datei \"%2\" sind nicht in UTF-8 geschrieben wie der Rest der Datei "
                                "(Zeilen %3); sie wurden als Windows-1252 gelesen.")
                     .arg(lines.size())
                     .arg(fileName, list);
    }
    if (kind.cutLine > 0)
        parts << QStringLiteral("Die Datei \"%1\" endet mitten in einem Zeichen (Zeile %2): Das unvollständige letzte "
                                "Zeichen wurde weggelassen.")
                     .arg(fileName)
                     .arg(kind.cutLine);
    return parts.join(QLatin1Char('\n'));
}

QString TextFileDamage(const QString& fileName, const TTextFileKind& kind)
{
    if (kind.cutLine <= 0)
        return QString();
    return QStringLiteral("Die Datei \"%1\" ist beschädigt: Sie endet mitten in einem Zeichen (Zeile %2).")
        .arg(fileName)
        .arg(kind.cutLine);
}

QString NoTextRefusal(const QString& fileName, QByteArrayView head)
{
    if (LooksLikeUtf16WithoutMark(head.first(head.size() & ~qsizetype(1))))
        return QStringLiteral("Die Datei \"%1\" ist als Unicode-Text (UTF-16) ohne Byte-Order-Mark gespeichert und kann so "
                              "nicht gelesen werden. Bitte speichern Sie sie als UTF-8 oder als Unicode mit Byte-Order-Mark.")
            .arg(fileName);
    return QStringLiteral("Die Datei \"%1\" enthält keinen lesbaren Text.").arg(fileName);
}

bool LooksLikeUtf16WithoutMark(QByteArrayView bytes)
{
    const qsizetype n = bytes.size() - bytes.size() % 2;
    if (n < 2 || bytes.size() % 2 != 0)
        return false;
    qsizetype zeros[2] = {0, 0};
    for (qsizetype i = 0; i < n; ++i)
        if (bytes[i] == 0)
            ++zeros[i % 2];
    const qsizetype chars = n / 2;
    return (zeros[0] == 0 && zeros[1] * 4 >= chars) || (zeros[1] == 0 && zeros[0] * 4 >= chars);
}

QString ReadTextFile(QIODevice& device, qint64 piece, TTextFileKind* kind)
{
    const qint64 start = device.pos();
    const auto whole = [&] {
        // A sequential device cannot go back: what was read is lost, so this is only reached
        // for files (seekable) or before anything was read.
        device.seek(start);
        return DecodeTextFile(device.readAll(), kind);
    };
    if (device.isSequential())
        return DecodeTextFile(device.readAll(), kind);
    const qint64 expected = device.size() - start;
    QByteArray buffer(std::max<qint64>(piece, 4), Qt::Uninitialized);
    qint64 got = device.read(buffer.data(), buffer.size());
    if (got <= 0)
        return got < 0 ? QString() : whole();
    QByteArrayView data(buffer.constData(), got);
    if (const auto bom = ByteOrderMark(data); bom && bom->encoding != TextEncoding::Utf8)
        return whole();
    if (data.size() < 3 && got < expected)
        return whole();   // too little to tell a mark from text: keep it simple
    const int bomLength = data.startsWith(kBom) ? 3 : 0;
    data = data.sliced(bomLength);
    // Each byte of UTF-8 gives at most one UTF-16 unit.
    QString text(std::max<qint64>(expected, got) + 1, Qt::Uninitialized);
    QChar* const begin = text.data();
    QChar* out = begin;
    const QChar* const limit = begin + text.size() - 1;
    QStringDecoder utf8(QStringDecoder::Utf8, kKeepBom);
    // The file's last bytes so far, to find a sequence the file cuts short.
    QByteArray tail;
    qint64 total = 0;
    for (;;) {
        total += data.size();
        if (total > limit - begin)
            return whole();   // the file grew while it was read
        out = utf8.appendToBuffer(out, data);
        if (utf8.hasError())
            return whole();
        tail = (tail + data.last(std::min<qsizetype>(4, data.size())).toByteArray()).right(4);
        got = device.read(buffer.data(), buffer.size());
        if (got < 0)
            return whole();
        if (got == 0)
            break;
        data = QByteArrayView(buffer.constData(), got);
    }
    // A lead byte whose sequence runs past the end of the file: not UTF-8.
    for (qsizetype i = tail.size() - 1; i >= 0; --i) {
        const auto b = static_cast<unsigned char>(tail[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (length > tail.size() - i)
            return whole();
        break;
    }
    text.truncate(out - begin);
    if (kind) {
        *kind = TTextFileKind{};
        kind->bomLength = bomLength;
        kind->size = total + bomLength;
    }
    return text;
}

// ---- TextSniffer ----------------------------------------------------------------------------

namespace {

// What a byte is when the file is read as 8-bit text: 0 text, 1 NUL, 2 another control
// character, 3 a byte Windows-1252 leaves undefined.
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of()
    {
        for (int b = 0; b < 32; ++b)
            of[b] = 2;
        of[0] = 1;
        of[9] = of[10] = of[12] = of[13] = 0;
        of[0x1A] = 0;  // the end-of-file mark some old programs write
        of[0x7F] = 2;
        of[0x81] = of[0x8D] = of[0x8F] = of[0x90] = of[0x9D] = 3;
    }
};
constexpr ByteClasses kByteClasses;

bool IsControl(char16_t c)
{
    return (c < 0x20 && c != 9 && c != 10 && c != 12 && c != 13 && c != 0x1A) || c == 0x7F;
}

} // namespace

void TextSniffer::Feed(QByteArrayView bytes)
{
    m_size += bytes.size();
    if (!m_started) {
        m_head.append(bytes);
        if (m_head.size() < 3)
            return;
        m_started = true;
        m_bom = ByteOrderMark(m_head);
        const QByteArray head = std::move(m_head);
        m_head = QByteArray();
        FeedText(QByteArrayView(head).sliced(m_bom ? m_bom->length : 0));
        return;
    }
    FeedText(bytes);
}

void TextSniffer::EndLine()
{
    if (m_lineBad)
        m_foreign.push_back(m_line);
    else if (m_lineWide)
        m_utf8 = true;
    ++m_line;
    m_lineBad = m_lineWide = false;
}

void TextSniffer::FeedText(QByteArrayView data)
{
    if (m_bom && m_bom->encoding != TextEncoding::Utf8) {
        if (!m_utf16)
            m_utf16.emplace(m_bom->encoding == TextEncoding::Utf16LE ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, kKeepBom);
        m_utf16Bytes += data.size();
        m_tail = (m_tail + data.last(std::min<qsizetype>(2, data.size())).toByteArray()).right(2);
        const QString text = m_utf16->decode(data);
        m_chars += text.size();
        for (QChar c : text) {
            if (c.unicode() == 0)
                ++m_nul;
            else if (c.unicode() == '\n') {
                if (!m_lastCR)
                    ++m_line;
                m_lastCR = false;
                continue;
            } else if (c.unicode() == '\r') {
                ++m_line;
                m_lastCR = true;
                continue;
            } else if (IsControl(c.unicode()))
                ++m_controls;
            else if (c.unicode() == 0xFFFD || c.unicode() == 0xFFFF)
                ++m_undefined;
            m_lastCR = false;
        }
        return;
    }
    m_chars += data.size();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype n = data.size();
    qint64 counts[4] = {0, 0, 0, 0};
    // Byte by byte over pieces cut anywhere: which lines are UTF-8 (and go beyond ASCII), which
    // hold bytes that are no UTF-8.
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (m_need == 0 && c >= 0x20 && c < 0x7F) {
            // A run of printable ASCII, the bulk of most files: nothing to note in it but that
            // no CR stands right before the next byte.
            constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            // Eight bytes at a time while none has its high bit, lies below 0x20 or is 0x7F.
            while (i + 9 <= n) {
                quint64 w;
                std::memcpy(&w, p + i + 1, 8);
                if ((w & highs) || ((w - 0x20 * ones) & ~w & highs) || ((w + ones) & highs))
                    break;
                i += 8;
            }
            while (i + 1 < n && p[i + 1] >= 0x20 && p[i + 1] < 0x7F)
                ++i;
            m_lastCR = false;
            continue;
        }
        ++counts[kByteClasses.of[c]];
        if (m_need > 0) {
            if (c >= m_lo && c <= m_hi) {
                m_lo = 0x80;
                m_hi = 0xBF;
                m_seq[m_seqLength++] = c;
                if (--m_need == 0)
                    m_lineWide = true;
                continue;
            }
            // a sequence broken off: the byte starts anew
            m_need = 0;
            m_lo = 0x80;
            m_hi = 0xBF;
            m_lineBad = true;
        }
        if (c < 0x80) {
            if (c == '\n') {
                if (!m_lastCR)
                    EndLine();
                m_lastCR = false;
            } else if (c == '\r') {
                EndLine();
                m_lastCR = true;
            } else {
                m_lastCR = false;
            }
            continue;
        }
        m_lastCR = false;
        m_seq[0] = c;
        m_seqLength = 1;
        if (c >= 0xC2 && c <= 0xDF) {
            m_need = 1;
        } else if (c == 0xE0) {
            m_need = 2;
            m_lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            m_need = 2;
        } else if (c == 0xED) {
            m_need = 2;
            m_hi = 0x9F;
        } else if (c == 0xF0) {
            m_need = 3;
            m_lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            m_need = 3;
        } else if (c == 0xF4) {
            m_need = 3;
            m_hi = 0x8F;
        } else {
            m_lineBad = true;
        }
    }
    m_nul += counts[1];
    m_controls += counts[2];
    m_undefined += counts[3];
}

TTextFileKind TextSniffer::Finish()
{
    if (!m_started) {
        m_started = true;
        m_bom = ByteOrderMark(m_head);
        const QByteArray head = std::move(m_head);
        m_head = QByteArray();
        FeedText(QByteArrayView(head).sliced(m_bom ? m_bom->length : 0));
    }
    TTextFileKind kind;
    kind.size = m_size;
    kind.bomLength = m_bom ? m_bom->length : 0;
    if (m_bom && m_bom->encoding != TextEncoding::Utf8) {
        kind.encoding = m_bom->encoding;
        // An odd last byte, or a high surrogate without the low one after it: the last character
        // was cut.
        bool cut = m_utf16Bytes % 2 != 0;
        if (!cut && m_tail.size() == 2) {
            const auto a = uchar(m_tail[0]), b = uchar(m_tail[1]);
            const char16_t last = kind.encoding == TextEncoding::Utf16LE ? char16_t(a | b << 8) : char16_t(a << 8 | b);
            cut = QChar::isHighSurrogate(last);
        }
        if (cut)
            kind.cutLine = m_line;
        else if (m_utf16 && m_utf16->hasError())
            ++m_undefined;
        kind.isText = m_nul == 0 && (m_controls + m_undefined) * 20 <= m_chars;
        return kind;
    }
    // The file ends inside a sequence. The last line is decided as a whole: one that holds UTF-8
    // beyond ASCII before these bytes was cut inside its last character; one that is ASCII but
    // for them reads as Windows-1252 (another program appended it in the user's code page, its
    // last letter a "ß" or an "é") unless one of them is no character there.
    bool cut = false;
    if (m_need > 0) {
        if (!m_lineBad) {
            bool windows1252 = !m_lineWide;
            for (int i = 0; i < m_seqLength && windows1252; ++i)
                windows1252 = kByteClasses.of[m_seq[i]] != 3;
            if (windows1252)
                m_lineBad = true;
            else
                cut = true;
        }
        m_need = 0;
    }
    const qint64 lastLine = m_line;
    EndLine();
    if (m_bom)
        m_utf8 = true;   // its mark says UTF-8
    if (m_utf8 || (m_foreign.empty() && !cut)) {
        kind.encoding = TextEncoding::Utf8;
        kind.foreignLines = std::move(m_foreign);
        kind.cutLine = cut ? lastLine : 0;
    } else {
        // no line is UTF-8 beyond ASCII: the user's code page throughout
        kind.encoding = TextEncoding::Windows1252;
    }
    const qint64 bad = m_controls + (kind.encoding == TextEncoding::Windows1252 ? m_undefined : 0);
    kind.isText = m_nul == 0 && bad * 20 <= m_chars;
    return kind;
}

// ---- TextDecoder ----------------------------------------------------------------------------

TextDecoder::TextDecoder(TextEncoding encoding) : m_encoding(encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        m_decoder.emplace(QStringDecoder::Utf8, kKeepBom);
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
    case TextEncoding::Windows1252:
        break;
    }
}

TextDecoder::TextDecoder(const TTextFileKind& kind) : TextDecoder(kind.encoding)
{
    if (kind.encoding == TextEncoding::Utf8)
        m_foreign = kind.foreignLines;
    m_dropCut = kind.cutLine > 0;
}

// UTF-8 with the foreign lines as Windows-1252: the lines before the next foreign line go to the
// UTF-8 decoder in one run; the lines are counted as the sniffer counts them.
void TextDecoder::DecodeMixed(QByteArrayView bytes, QString& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (m_nextForeign >= m_foreign.size()) {
            text += m_decoder->decode(bytes.sliced(i));
            return;
        }
        const qint64 target = m_foreign[m_nextForeign];
        qsizetype j = i;
        if (m_line < target) {
            while (j < n && m_line < target) {
                const unsigned char c = p[j++];
                if (c == '\n') {
                    if (!m_lastCR)
                        ++m_line;
                    m_lastCR = false;
                } else {
                    m_lastCR = c == '\r';
                    if (m_lastCR)
                        ++m_line;
                }
            }
            text += m_decoder->decode(bytes.sliced(i, j - i));
            i = j;
            continue;
        }
        // the foreign line, up to and with its end (the LF of a CR LF that ended the line
        // before is the same character in either decoding)
        bool ended = false;
        while (j < n && !ended) {
            const unsigned char c = p[j++];
            if (c == '\n') {
                ended = !m_lastCR;
                m_lastCR = false;
            } else {
                m_lastCR = c == '\r';
                ended = m_lastCR;
            }
        }
        text += DecodeWindows1252(bytes.sliced(i, j - i));
        if (ended) {
            ++m_line;
            ++m_nextForeign;
        }
        i = j;
    }
}

namespace {

// A surrogate without its partner becomes a replacement character (the UTF-16 decoder passes
// it through, and no later step can store it).
void ReplaceLoneSurrogates(QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

} // namespace

QString TextDecoder::Decode(QByteArrayView bytes)
{
    if (m_encoding == TextEncoding::Windows1252)
        return DecodeWindows1252(bytes);
    if (m_encoding == TextEncoding::Utf8) {
        if (m_nextForeign >= m_foreign.size())
            return m_decoder->decode(bytes);
        QString text;
        DecodeMixed(bytes, text);
        return text;
    }
    // UTF-16 by hand: the library's decoder keeps an odd last byte and a high surrogate at the
    // end to itself and never gives them out at the end of the file.
    const bool le = m_encoding == TextEncoding::Utf16LE;
    QString text;
    text.reserve((bytes.size() + 3) / 2);
    if (!m_pendingHigh.isNull()) {
        text += m_pendingHigh;
        m_pendingHigh = QChar();
    }
    qsizetype i = 0;
    auto unit = [le](uchar first, uchar second) { return QChar(le ? char16_t(first | second << 8) : char16_t(first << 8 | second)); };
    if (m_oddByte >= 0 && !bytes.isEmpty()) {
        text += unit(uchar(m_oddByte), uchar(bytes[0]));
        m_oddByte = -1;
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        text += unit(uchar(bytes[i]), uchar(bytes[i + 1]));
    if (i < bytes.size())
        m_oddByte = uchar(bytes[i]);
    // A high surrogate at the end waits for the next piece, which may start with its partner.
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHigh = text.back();
        text.chop(1);
    }
    ReplaceLoneSurrogates(text);
    return text;
}

QString TextDecoder::Finish()
{
    if (m_encoding == TextEncoding::Windows1252)
        return QString();
    // An incomplete sequence at the end comes out as a replacement character, unless the file
    // is known to end inside its last character: that one is left out.
    if (m_encoding == TextEncoding::Utf8) {
        QString rest = m_decoder->decode(QByteArrayView());
        if (m_dropCut)
            rest.clear();
        return rest;
    }
    if (m_dropCut) {
        m_pendingHigh = QChar();
        m_oddByte = -1;
        return QString();
    }
    QString text;
    if (!m_pendingHigh.isNull())
        text += QChar(QChar::ReplacementCharacter);
    if (m_oddByte >= 0)
        text += QChar(QChar::ReplacementCharacter);
    m_pendingHigh = QChar();
    m_oddByte = -1;
    return text;
}

// ---- TextFileReader -------------------------------------------------------------------------

TextFileReader::TextFileReader(QIODevice& device, qint64 pieceSize)
    : m_device(device), m_pieceSize(pieceSize > 0 ? pieceSize : qint64(256) << 10), m_start(device.pos())
{
}

TTextFileKind TextFileReader::Kind()
{
    if (!m_device.seek(m_start))
        throw std::runtime_error(m_device.errorString().toStdString());
    TextSniffer sniffer;
    QByteArray piece(m_pieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = m_device.read(piece.data(), m_pieceSize);
        if (got < 0)
            throw std::runtime_error(m_device.errorString().toStdString());
        if (got == 0)
            break;
        sniffer.Feed(QByteArrayView(piece.constData(), got));
        if (m_progress)
            m_progress();
    }
    if (!m_device.seek(m_start))
        throw std::runtime_error(m_device.errorString().toStdString());
    return sniffer.Finish();
}

void TextFileReader::Start(const TTextFileKind& kind)
{
    if (!m_device.seek(m_start + kind.bomLength))
        throw std::runtime_error(m_device.errorString().toStdString());
    m_decoder.emplace(kind);
    m_atEnd = false;
}

bool TextFileReader::Read(QString& text)
{
    if (!m_decoder)
        Start(TTextFileKind{});
    QByteArray piece(m_pieceSize, Qt::Uninitialized);
    while (!m_atEnd) {
        const qint64 got = m_device.read(piece.data(), m_pieceSize);
        if (got < 0)
            throw std::runtime_error(m_device.errorString().toStdString());
        if (got == 0) {
            m_atEnd = true;
            text = m_decoder->Finish();
            return !text.isEmpty();
        }
        text = m_decoder->Decode(QByteArrayView(piece.constData(), got));
        if (m_progress)
            m_progress();
        if (!text.isEmpty())
            return true;
    }
    return false;
}

// ---- TextFileLineReader -----------------------------------------------------------------------

TextFileLineReader::TextFileLineReader(QIODevice& device, qint64 pieceSize)
    : m_device(device), m_pieceSize(pieceSize > 0 ? pieceSize : qint64(1) << 20)
{
    const qint64 start = device.pos();
    // First pass: the encoding by the rule of DecodeTextFile (UTF-8 with its foreign lines, or
    // Windows-1252).
    QByteArray piece;
    TextSniffer sniffer;
    while (ReadPiece(piece))
        sniffer.Feed(piece);
    if (!m_error.isEmpty())
        return;
    const TTextFileKind kind = sniffer.Finish();
    m_utf8 = kind.encoding == TextEncoding::Utf8;
    if (m_utf8)
        m_decoder.emplace(kind);
    m_carry.clear();
    m_atEnd = false;
    if (!device.seek(start)) {
        Fail();
        return;
    }
    // The byte-order mark is dropped whatever the encoding.
    const QByteArray head = device.peek(3);
    if (head == kBom)
        device.read(3);
}

bool TextFileLineReader::Fail()
{
    m_error = m_device.errorString();
    if (m_error.isEmpty())
        m_error = QStringLiteral("Lesefehler");
    m_atEnd = true;
    m_carry.clear();
    m_text.clear();
    m_pos = 0;
    return false;
}

bool TextFileLineReader::ReadPiece(QByteArray& piece)
{
    if (m_atEnd && m_carry.isEmpty())
        return false;
    piece = std::move(m_carry);
    m_carry = QByteArray();
    for (;;) {
        if (!m_atEnd) {
            const qsizetype had = piece.size();
            piece.resize(had + m_pieceSize);
            const qint64 got = m_device.read(piece.data() + had, m_pieceSize);
            if (got < 0)
                return Fail();
            piece.resize(had + got);
            if (got == 0)
                m_atEnd = true;
        }
        const qsizetype whole = WholeLines(piece, m_atEnd);
        if (whole > 0 || m_atEnd) {
            m_carry = piece.sliced(whole);
            piece.truncate(whole);
            return !piece.isEmpty() || !m_carry.isEmpty();
        }
        // A line longer than a piece: read on.
    }
}

bool TextFileLineReader::LoadText()
{
    QByteArray piece;
    while (ReadPiece(piece)) {
        if (piece.isEmpty())
            continue;
        // pieces end after a line end: no UTF-8 sequence of a whole file is cut there
        m_text = m_utf8 ? m_decoder->Decode(piece) : DecodeWindows1252(piece);
        m_pos = 0;
        return true;
    }
    m_text.clear();
    m_pos = 0;
    return false;
}

bool TextFileLineReader::NextLine(QStringView& line)
{
    if (m_pos >= m_text.size() && !LoadText())
        return false;
    const qsizetype n = m_text.size();
    const QChar* d = m_text.constData();
    qsizetype e = m_pos;
    while (e < n && d[e] != QLatin1Char('\n') && d[e] != QLatin1Char('\r'))
        ++e;
    line = QStringView(d + m_pos, e - m_pos);
    if (e >= n)
        m_lineEnd = QLatin1StringView();
    else if (d[e] == QLatin1Char('\n'))
        m_lineEnd = QLatin1StringView("\n");
    else if (e + 1 < n && d[e + 1] == QLatin1Char('\n'))
        m_lineEnd = QLatin1StringView("\r\n");
    else
        m_lineEnd = QLatin1StringView("\r");
    if (e < n && d[e] == QLatin1Char('\r') && e + 1 < n && d[e + 1] == QLatin1Char('\n'))
        ++e;
    m_pos = e + 1;
    return true;
}

} // namespace core
