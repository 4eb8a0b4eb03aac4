/*
 * Decodes hyperlink records into a type, address, description, frame, location and tooltip, and
 * classifies addresses the caller sets. Read chooses a type from the option bits, then walks the
 * variable part with a range-checked cursor to decode URL, file, UNC or in-workbook targets.
 * Records of unknown type are kept as raw bytes. A following record with id 0x0800 is consumed as
 * the tooltip. THyperlinks owns its links and gives each one an increasing id and the shared
 * formula handler.
 */
#include "spreadsheet/Hyperlink.h"
#include "spreadsheet/FormulaHandler.h"
#include "spreadsheet/XLSUtils.h"

#include <cstring>

namespace xls {

namespace {

// The moniker classes as their 16 bytes on disk.
const uint8_t urlMoniker[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11, 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
const uint8_t fileMoniker[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// UTF-16 characters with a closing NUL, which is dropped.
QString wide(const uint8_t* p, qint64 bytes)
{
    // An odd trailing byte is ignored, and only one closing NUL is removed.
    const int n = int(bytes / 2);
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) s[i] = QChar(GetWord(p + 2 * i));
    if (!s.isEmpty() && s.back() == QChar(0)) s.chop(1);
    return s;
}

// Cursor over one record. Each read calls CheckRange before touching data, then advances pos.
struct Reader {
    const uint8_t* data;
    int length;
    int pos;
    uint32_t dword()
    {
        CheckRange(length, pos, 4);
        const uint32_t v = GetDWord(data + pos);
        pos += 4;
        return v;
    }
    uint16_t word()
    {
        CheckRange(length, pos, 2);
        const uint16_t v = GetWord(data + pos);
        pos += 2;
        return v;
    }
    void skip(qint64 n)
    {
        CheckRange(length, pos, n);
        pos += int(n);
    }
    // a 32-bit character count, then the characters
    QString counted()
    {
        // The count is doubled in 64 bits, so a large count cannot wrap before the range check.
        const qint64 bytes = 2 * qint64(dword());
        CheckRange(length, pos, bytes);
        QString s = wide(data + pos, bytes);
        pos += int(bytes);
        return s;
    }
};

}   // namespace

void THyperlink::Read(const uint8_t* data, int length, TRecordSource& source)
{
    CheckRange(length, 0, 32);
    Row1 = GetWord(data);
    Row2 = GetWord(data + 2);
    Col1 = GetWord(data + 4);
    Col2 = GetWord(data + 6);
    Options = GetDWord(data + 28);
    const uint32_t o = Options;
    // The order of these checks matters. For example, options 0x09 give hltFile because 0x01 is
    // set without 0x160, yet the location is still read below because 0x08 is set.
    if (!(o & 0x160) && (o & 0x01) && (o & 0x02)) m_type = hltURL;
    else if (!(o & 0x160) && (o & 0x01)) m_type = hltFile;
    else if (!(o & 0x60) && (o & 0x01) && (o & 0x02) && (o & 0x100)) m_type = hltUNC;
    else if (o & 0x08) m_type = hltWorkbook;
    else m_type = hltUnknown;

    if (m_type == hltUnknown) {
        m_raw = QByteArray(reinterpret_cast<const char*>(data), length);
    } else {
        // The variable part starts after the fixed 32 bytes.
        Reader r{data, length, 32};
        if (o & 0x10) m_description = r.counted();
        if (o & 0x80) m_frame = r.counted();
        m_encoding = m_type;
        if (m_type == hltURL || m_type == hltFile) {
            // The 16-byte class id decides how the target is encoded. If neither class matches,
            // the encoding stays equal to the type.
            CheckRange(length, r.pos, 16);
            if (std::memcmp(data + r.pos, urlMoniker, 16) == 0) m_encoding = hltURL;
            else if (std::memcmp(data + r.pos, fileMoniker, 16) == 0) m_encoding = hltFile;
            r.pos += 16;
        }
        if (m_encoding == hltURL) {
            // The length covers the address with its closing NUL and, in newer files, 24 bytes
            // of moniker data after it (a class id, a version and flags): the address ends at
            // its NUL.
            const uint32_t bytes = r.dword();
            CheckRange(length, r.pos, bytes);
            m_address = wide(data + r.pos, bytes);
            if (const qsizetype end = m_address.indexOf(QChar(0)); end >= 0) m_address.truncate(end);
            r.pos += int(bytes);
        } else if (m_encoding == hltFile) {
            // Each up step adds a "..\\" prefix: up = 2 with path a.xls gives ..\\..\\a.xls.
            const int up = r.word();
            const uint32_t ansiLength = r.dword();
            CheckRange(length, r.pos, ansiLength);
            QByteArray ansi(reinterpret_cast<const char*>(data + r.pos), ansiLength);
            if (ansi.endsWith('\0')) ansi.chop(1);
            r.pos += int(ansiLength);
            r.skip(24);
            const uint32_t size = r.dword();
            QString path;
            // When the extension size is nonzero, a second cursor reads the UTF-16 path from its
            // start and the whole extension is skipped. Otherwise the 8-bit path is decoded with
            // AnsiCodec.
            if (size != 0) {
                Reader part{data, length, r.pos};
                const uint32_t bytes = part.dword();
                part.skip(2);
                CheckRange(length, part.pos, bytes);
                path = wide(data + part.pos, bytes);
                r.skip(size);
            } else {
                path = AnsiCodec().toUnicode(ansi);
            }
            m_address = QStringLiteral("..\\").repeated(up) + path;
        } else if (m_encoding == hltUNC) {
            m_address = r.counted();
        }
        if (o & 0x08) {
            m_location = r.counted();
            // A workbook link uses its location as its address.
            if (m_type == hltWorkbook) m_address = m_location;
        }
    }
    if (source.PeekRecordId() == 0x0800) {
        uint16_t id;
        const QByteArray tip = source.ReadRecord(id);
        // The tooltip text starts after the record's first 10 bytes.
        if (tip.size() > 10) m_toolTip = wide(reinterpret_cast<const uint8_t*>(tip.constData()) + 10, tip.size() - 10);
    }
}

void THyperlink::SetAddress(const QString& address)
{
    m_location.clear();
    static const char* const urls[] = {"http://", "https://", "www.", "ftp://", "mailto:"};
    // Classification order is: known URL prefixes (case-insensitive), then a leading double
    // backslash, then a formula compile; anything else stays a file. A compile that throws, or
    // yields no tokens, does not make a workbook link.
    m_type = hltFile;
    bool url = false;
    for (const char* u : urls)
        if (address.startsWith(QLatin1String(u), Qt::CaseInsensitive)) url = true;
    if (url) {
        m_type = hltURL;
    } else if (address.startsWith(QLatin1String("\\\\"))) {
        m_type = hltUNC;
    } else if (m_handler) {
        // a reference into the workbook when it compiles as one
        QByteArray tokens;
        int n = 0;
        try {
            n = m_handler->EncodeFormula(address, tokens, 255);
        } catch (const EXLSError&) {
            n = 0;
        }
        if (n > 0) {
            m_type = hltWorkbook;
            // The location keeps the address with a leading '#'.
            m_location = '#' + address;
        }
    }
    m_encoding = m_type;
    m_address = address;
    Changed = true;
}

THyperlink* THyperlinks::Items(int index) const
{
    // Throws for indices outside 0 to Count() - 1.
    if (index < 0 || index >= Count()) throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_items[size_t(index)].get();
}

THyperlink* THyperlinks::Add()
{
    // Ids only increase, so ids of deleted links are not reused.
    m_items.push_back(std::make_unique<THyperlink>(m_nextId++, m_handler));
    return m_items.back().get();
}

void THyperlinks::Delete(int index)
{
    // Called only for its bounds check, so an invalid index throws before anything is erased.
    Items(index);
    m_items.erase(m_items.begin() + index);
}

void THyperlinks::ReadHLINK(TRecordSource& source, int length, const uint8_t* data)
{
    auto link = std::make_unique<THyperlink>(m_nextId, m_handler);
    // If Read throws, m_nextId is not advanced and the link is not added.
    link->Read(data, length, source);
    ++m_nextId;
    m_items.push_back(std::move(link));
}

}
