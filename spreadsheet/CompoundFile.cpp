/*
 * Reads a compound file held in memory and hands out its streams by directory index. Open must run
 * first: it checks the header, gathers the FAT sector ids from the header and the DIFAT chain,
 * loads the FAT, reads every 128-byte directory entry, then loads the mini FAT and the mini
 * stream. ReadStream and StreamRuns resolve one entry through either the FAT with full sectors or
 * the mini FAT with 64-byte pieces of the mini stream; Children walks one storage's tree. Any
 * structural error throws EXLSDamaged through bad.
 */
#include "spreadsheet/CompoundFile.h"
#include "spreadsheet/XLSUtils.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace xls {

namespace {
// Chain terminator in the FAT; a chain that starts here is empty.
constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t FreeSect = 0xFFFFFFFF;
constexpr uint32_t NoStream = 0xFFFFFFFF;
// Streams smaller than this many bytes are stored in the mini stream rather than in full sectors.
constexpr uint32_t MiniCutoff = 4096;
// The eight bytes every input must start with; IsCompoundFile compares them.
const uint8_t Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Every format error in this file ends here and throws EXLSDamaged with the reason put into a
// fixed message.
[[noreturn]] void bad(const char* what)
{
    // `what` is said to the user: a German phrase.
    throw EXLSDamaged(QString(), QStringLiteral("Ihr Aufbau ist fehlerhaft (%1).").arg(QString::fromUtf8(what)));
}
}

bool TCompoundFile::IsCompoundFile(const QByteArray& data)
{
    // 512 bytes is the smallest header the offsets read in Open need.
    return data.size() >= 512 && std::memcmp(data.constData(), Signature, 8) == 0;
}

const uint8_t* TCompoundFile::sector(uint32_t id, qint64 need) const
{
    if (id >= m_sectorCount) bad("ein Sektor liegt hinter dem Ende der Datei");
    // The header fills the first sector-sized block, so sector `id` starts one sector later: with
    // shift 9, sector 0 is at byte 512 and sector 3 at 2048.
    qint64 off = (qint64(id) + 1) << m_sectorShift;
    // `need` may be less than a sector, so a last sector cut short by the end of the file can
    // still be read up to its real length.
    if (need > SectorSize() || off + need > m_data.size()) bad("ein Sektor liegt hinter dem Ende der Datei");
    return reinterpret_cast<const uint8_t*>(m_data.constData()) + off;
}

// Follows a chain through `table`; at most `maxLength` links are taken (the rest of a longer
// chain is not needed). A link outside the table or a repeated sector is an error.
QVector<uint32_t> TCompoundFile::chain(uint32_t start, const QVector<uint32_t>& table, uint32_t limit,
                                       qint64 maxLength) const
{
    QVector<uint32_t> out;
    if (start == EndOfChain || maxLength <= 0) return out;
    // Sized to the table, so the bound check on the next line must pass before `seen` is indexed.
    std::vector<bool> seen(table.size(), false);
    uint32_t id = start;
    while (id != EndOfChain && out.size() < maxLength) {
        // `limit` is the number of sectors or mini sectors that really exist, which can be fewer
        // than the table's entries.
        if (id >= uint32_t(table.size()) || id >= limit) bad("eine Sektornummer liegt außerhalb der Datei");
        if (seen[id]) bad("eine Sektorkette läuft im Kreis");
        seen[id] = true;
        out.append(id);
        id = table[id];
    }
    return out;
}

// Pre-faults the writable pages of a buffer that will be filled at once, so page faults don't
// happen during the copy.
void PrepareForWrite(char* p, qint64 n)
{
#ifndef MADV_POPULATE_WRITE
// Gives the constant a value when the system headers lack it.
#define MADV_POPULATE_WRITE 23
#endif
    static const auto page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    // Only whole pages inside [p, p+n) are advised: with 4096-byte pages, p=0x1010 and n=0x3000
    // give from=0x2000 and to=0x4000, two pages.
    const auto from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<uintptr_t>(p) + uintptr_t(n)) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_POPULATE_WRITE);
}

QByteArray LargeBuffer(qint64 size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    // Huge pages would save more, but after an idle spell the kernel compacts memory to find
    // them and the read stalls for longer than it saves.
    if (size >= (qint64(8) << 20)) PrepareForWrite(out.data(), size);
    return out;
}

// The chain of a stream of `size` bytes as runs of consecutive sectors in the file.
QVector<TCompoundFile::Run> TCompoundFile::chainRuns(uint32_t start, uint64_t size) const
{
    const qint64 ss = SectorSize();
    // Sectors needed, rounded up: 1300 bytes with 512-byte sectors need 3.
    const qint64 need = qint64((size + ss - 1) / ss);
    // Rejects a size larger than the whole file before the chain is followed.
    if (size > uint64_t(m_data.size())) bad("ein Datenstrom ist größer als die Datei");
    QVector<uint32_t> ids = chain(start, m_fat, m_sectorCount, need);
    if (ids.size() < need) bad("eine Sektorkette ist kürzer als ihr Datenstrom");
    QVector<Run> runs;
    const auto* base = reinterpret_cast<const uint8_t*>(m_data.constData());
    qint64 done = 0;
    // Groups consecutive sector ids into runs: ids {5,6,9} for 1300 bytes give a run of 1024 bytes
    // at offset 0 from sector 5 and a run of 276 bytes at offset 1024 from sector 9.
    for (qsizetype i = 0; i < ids.size();) {
        qsizetype j = i + 1;
        while (j < ids.size() && ids[j] == ids[j - 1] + 1) ++j;
        const qint64 n = qMin<qint64>(qint64(j - i) * ss, qint64(size) - done);
        // sector() checks only the first sector of the run; the next line checks that the whole
        // run fits in the file.
        const uint8_t* from = sector(ids[i], qMin(ss, n));
        if ((from - base) + n > m_data.size()) bad("ein Sektor liegt hinter dem Ende der Datei");
        runs.append({done, n, reinterpret_cast<const char*>(from)});
        done += n;
        i = j;
    }
    return runs;
}

QByteArray TCompoundFile::readChain(uint32_t start, uint64_t size) const
{
    const QVector<Run> runs = chainRuns(start, size);
    // One run of sectors: a view into the file's bytes, no copy.
    if (runs.size() == 1) return QByteArray::fromRawData(runs[0].data, qsizetype(size));
    // Several runs are copied into one buffer, each at the stream offset its run carries.
    QByteArray out = LargeBuffer(qint64(size));
    for (const Run& r : runs) std::memcpy(out.data() + r.offset, r.data, size_t(r.length));
    return out;
}

QVector<TCompoundFile::Run> TCompoundFile::StreamRuns(int index) const
{
    if (index < 0 || index >= m_entries.size()) bad("ein Eintrag fehlt");
    const Entry& e = m_entries[index];
    if (e.type != etStream) bad("ein Eintrag ist kein Datenstrom");
    // Streams below MiniCutoff, including empty ones, have no runs in the file; their bytes come
    // from ReadStream.
    if (e.size < MiniCutoff) return {};
    return chainRuns(e.start, e.size);
}

void TCompoundFile::Open(const QByteArray& data)
{
    // All tables are cleared before any check, so a failed Open leaves no tables from an earlier
    // file.
    m_data = data;
    m_fat.clear();
    m_miniFat.clear();
    m_entries.clear();
    m_miniStream.clear();
    if (!IsCompoundFile(data)) bad("der Dateikopf fehlt");
    const auto* h = reinterpret_cast<const uint8_t*>(data.constData());
    uint16_t major = GetWord(h + 0x1A);
    m_sectorShift = GetWord(h + 0x1E);
    // Only version 3 with 512-byte sectors (shift 9) and version 4 with 4096-byte sectors (shift
    // 12) are accepted.
    if (!((major == 3 && m_sectorShift == 9) || (major == 4 && m_sectorShift == 12)))
        bad("die Version oder Sektorgröße ist unbekannt");
    // Mini sectors must be 64 bytes (shift 6), the size ReadStream assumes.
    if (GetWord(h + 0x20) != 6) bad("die Größe der kleinen Sektoren ist unbekannt");
    const qint64 ss = SectorSize();
    // Sectors after the header, counting a cut-off last one: a 2000-byte file with 512-byte
    // sectors has (1488+511)/512 = 3.
    m_sectorCount = uint32_t(qMax<qint64>(0, (qint64(data.size()) - ss + ss - 1) / ss));
    if (m_sectorCount == 0) bad("die Datei enthält keine Sektoren");

    const uint32_t fatSectors = GetDWord(h + 0x2C);
    const uint32_t dirStart = GetDWord(h + 0x30);
    const uint32_t miniFatStart = GetDWord(h + 0x3C);
    const uint32_t miniFatSectors = GetDWord(h + 0x40);
    uint32_t difatStart = GetDWord(h + 0x44);
    const uint32_t difatSectors = GetDWord(h + 0x48);
    // None of these counts can exceed the sectors present, which bounds the reserve below and the
    // loops.
    if (fatSectors > m_sectorCount || difatSectors > m_sectorCount || miniFatSectors > m_sectorCount)
        bad("die Zahl der Sektoren übersteigt die Dateigröße");

    // DIFAT: 109 ids in the header, then a chain of DIFAT sectors.
    QVector<uint32_t> fatIds;
    for (int i = 0; i < 109 && uint32_t(fatIds.size()) < fatSectors; ++i) fatIds.append(GetDWord(h + 0x4C + 4 * i));
    {
        std::vector<bool> seen(m_sectorCount, false);
        // A DIFAT sector holds ss/4-1 FAT ids, 127 for 512-byte sectors; its last dword links to
        // the next DIFAT sector.
        const int perSector = int(ss / 4) - 1;
        uint32_t d = difatStart;
        uint32_t taken = 0;
        while (uint32_t(fatIds.size()) < fatSectors) {
            // Running out of DIFAT links before all FAT ids are found is an error, as is taking
            // more DIFAT sectors than the header states.
            if (d == EndOfChain || d == FreeSect || taken >= difatSectors) bad("die Tabelle der Sektorketten ist unvollständig");
            if (d >= m_sectorCount || seen[d]) bad("die Tabelle der Sektorketten ist fehlerhaft verkettet");
            seen[d] = true;
            ++taken;
            const uint8_t* s = sector(d, ss);
            for (int i = 0; i < perSector && uint32_t(fatIds.size()) < fatSectors; ++i) fatIds.append(GetDWord(s + 4 * i));
            d = GetDWord(s + 4 * perSector);
        }
    }
    m_fat.reserve(qsizetype(fatSectors) * (ss / 4));
    for (uint32_t id : fatIds) {
        const uint8_t* s = sector(id, ss);
        for (int i = 0; i < ss / 4; ++i) m_fat.append(GetDWord(s + 4 * i));
    }

    // Directory: 128-byte entries along its chain.
    QVector<uint32_t> dirIds = chain(dirStart, m_fat, m_sectorCount, m_sectorCount);
    if (dirIds.isEmpty()) bad("das Inhaltsverzeichnis fehlt");
    for (uint32_t id : dirIds) {
        const uint8_t* s = sector(id, ss);
        // ss/128 entries per sector: 4 with 512-byte sectors, 32 with 4096.
        for (int k = 0; k < ss / 128; ++k) {
            const uint8_t* e = s + 128 * k;
            Entry en;
            int nameBytes = GetWord(e + 0x40);
            if (nameBytes > 64) nameBytes = 64;
            // The byte count includes the terminating character, so 0 or 2 bytes give no
            // characters.
            int chars = nameBytes / 2 - 1;
            for (int i = 0; i < chars; ++i) en.name += QChar(GetWord(e + 2 * i));
            en.type = e[0x42];
            en.left = GetDWord(e + 0x44);
            en.right = GetDWord(e + 0x48);
            en.child = GetDWord(e + 0x4C);
            en.start = GetDWord(e + 0x74);
            en.size = GetDWord(e + 0x78);
            // Only version 4 uses the high size dword; in version 3 it is ignored.
            if (major == 4) en.size |= uint64_t(GetDWord(e + 0x7C)) << 32;
            m_entries.append(en);
        }
    }
    // Entry 0 exists because the directory chain is not empty and each sector gives at least four
    // entries.
    if (m_entries[0].type != etRoot) bad("der Stammeintrag fehlt");

    // Mini FAT and the mini stream (the root entry's chain).
    QVector<uint32_t> mfIds = chain(miniFatStart, m_fat, m_sectorCount, miniFatSectors);
    for (uint32_t id : mfIds) {
        const uint8_t* s = sector(id, ss);
        for (int i = 0; i < ss / 4; ++i) m_miniFat.append(GetDWord(s + 4 * i));
    }
    const Entry& root = m_entries[0];
    // The mini stream may be a view into the file's bytes, like any readChain result.
    if (root.size > 0 && root.start != EndOfChain) m_miniStream = readChain(root.start, root.size);
}

QVector<int> TCompoundFile::Children(int storage) const
{
    QVector<int> out;
    // An index outside the directory gives no children instead of throwing.
    if (storage < 0 || storage >= m_entries.size()) return out;
    // Marks entries already visited, so a cycle in the left, right or child links throws instead
    // of looping.
    std::vector<bool> seen(m_entries.size(), false);
    // In-order walk of the red-black tree below the storage, iterative with a stack.
    QVector<uint32_t> stack;
    uint32_t cur = m_entries[storage].child;
    while (true) {
        while (cur != NoStream) {
            if (cur >= uint32_t(m_entries.size()) || seen[cur]) bad("das Inhaltsverzeichnis ist fehlerhaft");
            seen[cur] = true;
            stack.append(cur);
            cur = m_entries[cur].left;
        }
        if (stack.isEmpty()) break;
        uint32_t n = stack.takeLast();
        // Empty entries in the tree are walked but not returned.
        if (m_entries[n].type != etEmpty) out.append(int(n));
        cur = m_entries[n].right;
    }
    return out;
}

QByteArray TCompoundFile::ReadStream(int index) const
{
    if (index < 0 || index >= m_entries.size()) bad("ein Eintrag fehlt");
    const Entry& e = m_entries[index];
    if (e.type != etStream) bad("ein Eintrag ist kein Datenstrom");
    // An empty stream returns before any chain is followed, so its start sector is never checked.
    if (e.size == 0) return QByteArray();
    if (e.size >= MiniCutoff) return readChain(e.start, e.size);
    // Small streams live in 64-byte sectors of the mini stream.
    const qint64 need = qint64((e.size + 63) / 64);
    // The limit is the number of mini sectors in the mini stream, a cut-off last one included.
    QVector<uint32_t> ids = chain(e.start, m_miniFat, uint32_t(m_miniStream.size() / 64 + ((m_miniStream.size() % 64) ? 1 : 0)), need);
    if (ids.size() < need) bad("eine Kette kleiner Sektoren ist kürzer als ihr Datenstrom");
    QByteArray out(qsizetype(e.size), Qt::Uninitialized);
    qint64 done = 0;
    for (uint32_t id : ids) {
        // The last mini sector gives only the remaining bytes: a 100-byte stream takes 64 then 36.
        qint64 n = qMin<qint64>(64, qint64(e.size) - done);
        qint64 off = qint64(id) * 64;
        if (off + n > m_miniStream.size()) bad("ein kleiner Sektor liegt hinter dem Ende seines Datenstroms");
        std::memcpy(out.data() + done, m_miniStream.constData() + off, size_t(n));
        done += n;
    }
    return out;
}

}
