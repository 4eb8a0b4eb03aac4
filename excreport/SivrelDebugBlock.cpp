/*
 * Reads and writes a compact line-number block: an optional name table (version 405 and up), then
 * a unit count and the units, each a header (short scrambled name, first line, code offset, size,
 * line-data length) followed by entries of line and address deltas. Cursor bounds every read.
 * SivrelIndexUnits builds an offset-sorted index so that SivrelFindLine can jump straight to one
 * unit; without it the units are scanned in order, and FindInUnit replays the deltas up to the
 * target. TSivrelDebugBlockWriter builds the same layout: BeginUnit, AddEntry and EndUnit buffer
 * each unit, and Finish puts the name table and unit count in front.
 */
#include "excreport/SivrelDebugBlock.h"
#include "excreport/SivrelStream.h"
#include <QByteArrayView>
#include <algorithm>

namespace excreport {

namespace {

// Bounded reader: every read checks the bytes left and sets ok to false when they run out.
struct Cursor {
    const uint8_t* p;
    size_t left;
    // The failure sticks: once false, every later read returns 0, so a caller can check ok once
    // after a run of reads.
    bool ok = true;

    // Only checks; nothing is consumed.
    bool Need(size_t n)
    {
        if (!ok || n > left)
            ok = false;
        return ok;
    }
    uint8_t U8()
    {
        if (!Need(1))
            return 0;
        --left;
        return *p++;
    }
    uint16_t U16()
    {
        if (!Need(2))
            return 0;
        // Little-endian: bytes 0x34 0x12 give 0x1234.
        const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        p += 4;
        left -= 4;
        return v;
    }
    // When too few bytes are left, nothing moves and ok turns false.
    void Skip(size_t n)
    {
        if (Need(n)) {
            p += n;
            left -= n;
        }
    }
    // The raw bytes of an xstr, still scrambled.
    QByteArrayView RawXStr()
    {
        // A length byte, so at most 255 bytes. The view points into the block and lives only as
        // long as it does.
        const uint8_t n = U8();
        if (!Need(n))
            return QByteArrayView();
        QByteArrayView v(p, n);
        p += n;
        left -= n;
        return v;
    }
    QString XStr()
    {
        const uint8_t n = U8();
        if (!Need(n))
            return QString();
        QByteArray bytes(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        // Unlike RawXStr this copies and decodes at once; the name table needs every name decoded
        // to compare it.
        return QString::fromUtf8(SivrelScramble(bytes));
    }
};

bool SkipNameTable(Cursor& c, int version)
{
    // The name table carries its length first, so it is skipped whole; blocks older than 405 have
    // none.
    if (version >= 405)
        c.Skip(c.U32());
    return c.ok;
}

struct Entry {
    int32_t lineDelta = 0;
    uint32_t addressDelta = 0;
    bool named = false;
    QByteArrayView name; // still scrambled: names are decoded only for the entry that is hit
};

// Four forms, told apart by the low bits: bit 0 clear is one unnamed byte; bits 0 set and 1 clear
// is one named byte; bits 0 and 1 set with bit 3 clear is two bytes; bit 3 set is four bytes. Byte
// 0x46 gives line (1)+1=2 and address (0x23&0x1F)+1=4.
bool ReadEntry(Cursor& c, int version, Entry& e)
{
    const uint8_t b = c.U8();
    if (!c.ok)
        return false;
    if ((b & 1) == 0) {
        e.lineDelta = ((b >> 6) & 3) + 1;
        e.addressDelta = ((b >> 1) & 0x1F) + 1;
        e.named = false;
    } else if ((b & 2) == 0) {
        e.lineDelta = ((b >> 5) & 7) + 1;
        e.addressDelta = ((b >> 2) & 7) + 1;
        e.named = true;
    } else if ((b & 8) == 0) {
        const uint16_t w = static_cast<uint16_t>(b | (c.U8() << 8));
        e.lineDelta = ((w >> 11) & 0x1F) + 1;
        e.addressDelta = ((w >> 4) & 0x7F) + 1;
        e.named = (b & 4) != 0;
    } else {
        // Four-byte form: three more bytes above the first.
        const uint32_t hi = uint32_t(c.U8()) | (uint32_t(c.U8()) << 8) | (uint32_t(c.U8()) << 16);
        const uint32_t d = b | (hi << 8);
        e.named = (b & 4) != 0;
        // This value is the escape marker the writer emits; the real deltas follow in two 16-bit
        // words, each stored minus one.
        if (version >= 423 && (d >> 4) == 0x0FFEFFFEu) {
            e.lineDelta = static_cast<int16_t>(c.U16()) + 1;
            e.addressDelta = uint32_t(c.U16()) + 1;
        } else {
            // Bits 4 to 19 are the line minus one as a signed 16-bit value: stored 0xFFFA gives
            // -5. An address field of 0xFFF means a delta of 0.
            e.lineDelta = static_cast<int16_t>(static_cast<uint16_t>(((d >> 4) & 0xFFFF) + 1));
            const uint32_t bits = d >> 20;
            e.addressDelta = bits == 0xFFF ? 0 : bits + 1;
        }
    }
    // A named entry's scrambled name follows its delta bytes.
    e.name = e.named ? c.RawXStr() : QByteArrayView();
    return c.ok;
}

QString Decode(QByteArrayView raw)
{
    return QString::fromUtf8(SivrelScramble(raw.toByteArray()));
}

QString RoutineName(QByteArrayView raw)
{
    QString name = Decode(raw);
    // A leading '@' becomes '_': "@Foo" gives "_Foo".
    if (name.startsWith(u'@'))
        name[0] = u'_';
    return name;
}

// Names are split by comparing raw bytes against this, so they need not be decoded.
constexpr char ScrambledDot = static_cast<char>('.' ^ SivrelStringKey);

} // namespace

namespace {

struct UnitHeader {
    QByteArrayView rawName;
    int32_t firstLine = 0;
    // Read as 32-bit values but held in 64 bits, so offset plus size cannot overflow.
    uint64_t offset = 0, size = 0;
    uint32_t dataLength = 0;
};

// Reads a unit's header and checks that its line data is there (the cursor stays before it).
bool ReadUnitHeader(Cursor& c, UnitHeader& u)
{
    u.rawName = c.RawXStr();
    u.firstLine = static_cast<int32_t>(c.U32());
    u.offset = c.U32();
    u.size = c.U32();
    u.dataLength = c.U32();
    // Need does not consume, so the cursor is left at the start of the line data.
    return c.Need(u.dataLength);
}

// The line of the target in one unit whose range holds it; NotFound when its entries end first.
TSivrelLookup FindInUnit(const UnitHeader& u, const uint8_t* lineData, int version, uint64_t target,
                         TSivrelLineInfo& info)
{
    Cursor data{lineData, u.dataLength};
    int64_t line = u.firstLine;
    uint64_t current = u.offset;
    QByteArrayView cls, rememberedClass, routine;
    auto hitIn = [&](uint64_t first, uint64_t last) {
        if (target < first || target > last)
            return false;
        // The unit's name is only decoded for the unit that holds the offset.
        info.UnitName = Decode(u.rawName);
        // A unit name with no extension gets ".pas".
        if (!info.UnitName.contains(u'.'))
            info.UnitName += QStringLiteral(".pas");
        info.ClassName = Decode(cls);
        info.ProcedureName = RoutineName(routine);
        info.Line = static_cast<int32_t>(line);
        return true;
    };
    // Ends once current has passed the target, since later entries only lie further on.
    while (data.left > 0 && current <= target) {
        Entry e;
        if (!ReadEntry(data, version, e))
            return TSivrelLookup::Unreadable;
        QByteArrayView nameClass, nameRoutine;
        if (e.named) {
            // A name starting with the dot reuses the last class named: after "TForm1.Create",
            // ".Destroy" means TForm1.Destroy.
            if (e.name.startsWith(ScrambledDot)) {
                nameClass = rememberedClass;
                nameRoutine = e.name.sliced(1);
            } else {
                const qsizetype dot = e.name.indexOf(ScrambledDot);
                nameClass = dot < 0 ? QByteArrayView() : e.name.first(dot);
                nameRoutine = dot < 0 ? e.name : e.name.sliced(dot + 1);
            }
            if (!nameClass.isEmpty())
                rememberedClass = nameClass;
            // The class goes with the routine it names: the first name of a unit names its own
            // range, later names the ranges after their entry.
            if (routine.isEmpty()) {
                cls = nameClass;
                routine = nameRoutine;
            }
        }
        // An entry with no address delta covers no bytes and only moves the line.
        if (e.addressDelta > 0 && hitIn(current, current + e.addressDelta - 1))
            return TSivrelLookup::Found;
        // A named entry names the ranges that come after it, so the names are set only once its
        // own range has been tested.
        if (e.named) {
            cls = nameClass;
            routine = nameRoutine;
        }
        line += e.lineDelta;
        current += e.addressDelta;
    }
    // Once the entries run out, the bytes left up to the unit's end belong to the last line.
    if (data.left == 0 && hitIn(current, u.offset + u.size - 1))
        return TSivrelLookup::Found;
    return TSivrelLookup::NotFound;
}

} // namespace

// Empty units are left out. An unreadable header, or two units that overlap once sorted, clears
// the index so Usable stays false and lookups fall back to scanning.
TSivrelUnitIndex SivrelIndexUnits(const QByteArray& block, int version)
{
    TSivrelUnitIndex index;
    const auto* begin = reinterpret_cast<const uint8_t*>(block.constData());
    Cursor c{begin, static_cast<size_t>(block.size())};
    if (!SkipNameTable(c, version))
        return index;
    const uint32_t unitCount = c.U32();
    if (!c.ok)
        return index;
    for (uint32_t n = 0; n < unitCount; ++n) {
        // The header's position in the block, which SivrelFindLine uses to reopen the unit.
        const uint32_t header = static_cast<uint32_t>(c.p - begin);
        UnitHeader u;
        if (!ReadUnitHeader(c, u)) {
            index.Units.clear();
            return index;
        }
        c.Skip(u.dataLength);
        if (u.size > 0)
            index.Units.push_back({static_cast<uint32_t>(u.offset), static_cast<uint32_t>(u.size), header});
    }
    std::stable_sort(index.Units.begin(), index.Units.end(),
                     [](const auto& a, const auto& b) { return a.Offset < b.Offset; });
    // Units at 0x0 of size 0x100 and at 0x80 overlap, since 0x100 > 0x80.
    for (size_t i = 1; i < index.Units.size(); ++i)
        if (uint64_t(index.Units[i - 1].Offset) + index.Units[i - 1].Size > index.Units[i].Offset) {
            index.Units.clear();
            return index;
        }
    index.Usable = true;
    return index;
}

TSivrelLookup SivrelFindLine(const QByteArray& block, int version, uint64_t target, TSivrelLineInfo& info,
                             const TSivrelUnitIndex* index)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(block.constData());
    if (index && index->Usable) {
        // The first unit starting past the target; the one before it is the only candidate. With
        // units at 0x0 (size 0x100) and 0x200, target 0x180 picks the first, and 0x180 >= 0x100
        // gives NotFound.
        const auto it = std::upper_bound(index->Units.begin(), index->Units.end(), target,
                                         [](uint64_t t, const auto& u) { return t < u.Offset; });
        if (it == index->Units.begin() || target - std::prev(it)->Offset >= std::prev(it)->Size)
            return TSivrelLookup::NotFound;
        // The cursor runs from the unit's header to the end of the block.
        Cursor c{begin + std::prev(it)->Header, static_cast<size_t>(block.size()) - std::prev(it)->Header};
        UnitHeader u;
        if (!ReadUnitHeader(c, u))
            return TSivrelLookup::Unreadable;
        return FindInUnit(u, c.p, version, target, info);
    }
    Cursor c{begin, static_cast<size_t>(block.size())};
    if (!SkipNameTable(c, version))
        return TSivrelLookup::Unreadable;
    const uint32_t unitCount = c.U32();
    // On a NotFound the scan goes on, since a later unit's range may also hold the target.
    for (uint32_t n = 0; c.ok && n < unitCount; ++n) {
        UnitHeader u;
        if (!ReadUnitHeader(c, u))
            break;
        if (target >= u.offset && target - u.offset < u.size) {
            const TSivrelLookup result = FindInUnit(u, c.p, version, target, info);
            if (result != TSivrelLookup::NotFound)
                return result;
        }
        c.Skip(u.dataLength);
    }
    // Unreadable when a header or a skip ran out of bytes.
    return c.ok ? TSivrelLookup::NotFound : TSivrelLookup::Unreadable;
}

// A linear search of the name table; each record is a short string, its code offset and an unused
// 32-bit word. The comparison is exact and case-sensitive.
std::optional<uint32_t> SivrelFindName(const QByteArray& block, int version, const QString& qualifiedName)
{
    if (version < 405)
        return std::nullopt;
    Cursor c{reinterpret_cast<const uint8_t*>(block.constData()), static_cast<size_t>(block.size())};
    const uint32_t length = c.U32();
    if (!c.Need(length))
        return std::nullopt;
    // Bounded to the table, so a record that crosses the table's end fails instead of reading into
    // the units.
    Cursor table{c.p, length};
    while (table.left > 0) {
        const QString name = table.XStr();
        const uint32_t offset = table.U32();
        table.U32();
        if (!table.ok)
            return std::nullopt;
        if (name == qualifiedName)
            return offset;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ writer

QByteArray SivrelShortString(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > 255) {
        // Cut on a character boundary.
        qsizetype n = 255;
        // bytes[n] is the first byte dropped; stepping back over UTF-8 continuation bytes
        // (10xxxxxx) puts the cut before a character's lead byte.
        while (n > 0 && (static_cast<uint8_t>(bytes[n]) & 0xC0) == 0x80)
            --n;
        bytes.truncate(n);
    }
    QByteArray out(1, static_cast<char>(bytes.size()));
    out += SivrelScramble(bytes);
    return out;
}

namespace {

// Little-endian, as Cursor::U32 reads it.
void PutDebug32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>(v >> (8 * i)));
}

void Put16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v));
    out.append(static_cast<char>(v >> 8));
}

} // namespace

TSivrelDebugBlockWriter::TSivrelDebugBlockWriter(int dataVersion) : m_version(dataVersion) {}

// Record layout as SivrelFindName reads it: name, offset, a zero word.
void TSivrelDebugBlockWriter::AddName(const QString& qualifiedName, uint32_t codeOffset)
{
    m_names += SivrelShortString(qualifiedName);
    PutDebug32(m_names, codeOffset);
    PutDebug32(m_names, 0);
}

void TSivrelDebugBlockWriter::BeginUnit(const QString& unitName, int32_t firstLine, uint32_t codeOffset,
                                        uint32_t size)
{
    // An open unit is closed first, so units may follow each other without EndUnit.
    EndUnit();
    m_unitHeader = SivrelShortString(unitName);
    PutDebug32(m_unitHeader, static_cast<uint32_t>(firstLine));
    PutDebug32(m_unitHeader, codeOffset);
    PutDebug32(m_unitHeader, size);
    m_lineData.clear();
    m_inUnit = true;
}

void TSivrelDebugBlockWriter::EndUnit()
{
    if (!m_inUnit)
        return;
    // Header, line-data length, then the data; the length is known only now, so header and data
    // are buffered apart.
    m_units += m_unitHeader;
    PutDebug32(m_units, static_cast<uint32_t>(m_lineData.size()));
    m_units += m_lineData;
    ++m_unitCount;
    m_inUnit = false;
}

void TSivrelDebugBlockWriter::AddEntry(int64_t lineDelta, uint64_t addressDelta, const QString& name)
{
    // Steps that no single entry holds are split: first the address in steps with no line change,
    // then the line in steps of no address; the name goes on the last piece.
    const QByteArray nameBytes = name.isEmpty() ? QByteArray() : SivrelShortString(name);
    // From version 423 the escape form holds addresses up to 0x10000; before that, the four-byte
    // form tops out at 0xFFF. At 423 an address delta of 0x25000 goes out as 0x10000, 0x10000,
    // then 0x5000.
    const uint64_t maxAddress = m_version >= 423 ? 0x10000 : 0xFFF;
    while (addressDelta > maxAddress) {
        WriteEntry(0, static_cast<uint32_t>(maxAddress), QByteArray());
        addressDelta -= maxAddress;
    }
    // A line delta of 70000 with address 10 gives (0,10), (32767,0), (32767,0), then (4466,0) with
    // the name.
    if (lineDelta > 32767 || lineDelta < -32767) {
        if (addressDelta > 0)
            WriteEntry(0, static_cast<uint32_t>(addressDelta), QByteArray());
        addressDelta = 0;
        while (lineDelta > 32767 || lineDelta < -32767) {
            const int32_t step = lineDelta > 0 ? 32767 : -32767;
            WriteEntry(step, 0, QByteArray());
            lineDelta -= step;
        }
    }
    WriteEntry(static_cast<int32_t>(lineDelta), static_cast<uint32_t>(addressDelta), nameBytes);
}

void TSivrelDebugBlockWriter::WriteEntry(int32_t ld, uint32_t ad, const QByteArray& name)
{
    const bool named = !name.isEmpty();
    if (!named && ld >= 1 && ld <= 4 && ad >= 1 && ad <= 32) {
        m_lineData.append(static_cast<char>(((ld - 1) << 6) | ((ad - 1) << 1)));
    } else if (named && ld >= 1 && ld <= 8 && ad >= 1 && ad <= 8) {
        m_lineData.append(static_cast<char>(((ld - 1) << 5) | ((ad - 1) << 2) | 1));
    } else if (ld >= 1 && ld <= 32 && ad >= 1 && ad <= 128) {
        Put16(m_lineData, static_cast<uint16_t>(((ld - 1) << 11) | ((ad - 1) << 4) | (named ? 4 : 0) | 3));
    } else {
        const uint32_t lineBits = static_cast<uint16_t>(ld - 1);
        // An address delta of 0 is stored as 0xFFF, the value ReadEntry turns back into 0.
        const uint32_t addressBits = ad == 0 ? 0xFFF : ad - 1;
        const bool fitsLong = ad <= 0xFFF && ld >= -32768 && ld <= 32767;
        const uint32_t d = (addressBits << 20) | (lineBits << 4) | (named ? 4 : 0) | 0xB;
        // A plain long entry with the marker's bits would be read as an escape by a 423 reader, so
        // it is escaped itself.
        const bool looksLikeEscape = ((d >> 4) == 0x0FFEFFFEu);
        if (fitsLong && !(looksLikeEscape && m_version >= 423)) {
            PutDebug32(m_lineData, d);
        } else {
            // Escape: a marker and the two deltas in 16 bits each.
            PutDebug32(m_lineData, (0x0FFEFFFEu << 4) | (named ? 4 : 0) | 0xB);
            Put16(m_lineData, static_cast<uint16_t>(ld - 1));
            Put16(m_lineData, static_cast<uint16_t>(ad - 1));
        }
    }
    // The name follows the entry's bytes, where ReadEntry expects it.
    m_lineData += name;
}

QByteArray TSivrelDebugBlockWriter::Finish()
{
    // Closes the last unit. Before version 405 the name table is not written, so any names added
    // are dropped.
    EndUnit();
    QByteArray out;
    if (m_version >= 405) {
        PutDebug32(out, static_cast<uint32_t>(m_names.size()));
        out += m_names;
    }
    PutDebug32(out, m_unitCount);
    out += m_units;
    return out;
}

} // namespace excreport
