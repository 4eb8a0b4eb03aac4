/*
 * Verifies the stored checks of a personal folders file so that a node libpff is about to decode
 * is known to be intact. The constructor reads the 512-byte header and checks its CRC. It then
 * walks the node B-tree and the block B-tree, filling FNodes (node id to data and subnode block
 * ids) and FBlocks (block id to offset and size), and uses FPages to report a page that is reached
 * twice. CheckNode later looks a node up and verifies its data tree and subnode tree block by
 * block: trailer, signature and CRC. FChecked remembers verified blocks so that each is read once,
 * and FLock serializes the callers that share it. Every mismatch ends in Damaged, which throws
 * EDamagedFile.
 */
#include "importwizard/outlook/BlockCheck.h"
#include "platform/app/RegularFile.h"
#include <cstring>
#include "importwizard/outlook/OutlookFile.h"

#include <array>
#include <cstring>

namespace outlook {

namespace {

// Size of the header and of every B-tree page in the layouts checked here.
constexpr int kPageSize = 512;
constexpr quint8 kBlockTreePage = 0x80;
constexpr quint8 kNodeTreePage = 0x81;
// Bounds the recursion in WalkTree, CheckData and CheckSubnodes, so a cyclic or absurdly deep
// structure is reported as damage instead of exhausting the stack.
constexpr int kMaxDepth = 16;
// Bit of a block id that CheckData reads as "this block lists further blocks".
constexpr quint64 kInternalBlock = 0x2;

template <typename T>
T At(const QByteArray& data, qsizetype at)
{
    // Zero-initialised so that a read running past the end yields 0 rather than touching memory
    // outside the buffer; for example At<quint32> at offset 6 of an 8-byte array gives 0.
    T value{};
    if (at >= 0 && at + qsizetype(sizeof value) <= data.size())
        std::memcpy(&value, data.constData() + at, sizeof value);  // little-endian, like this machine
    return value;
}

// Signature of a page or block from its offset and id: with ib 0x4400 and bid 0x24, the XOR is
// 0x4424; its upper 16 bits are 0, so the result is 0x4424.
quint16 Signature(quint64 ib, quint64 bid)
{
    ib ^= bid;
    return quint16(quint16(ib >> 16) ^ quint16(ib));
}

} // namespace

quint32 PstCrc(const char* data, qsizetype size)
{
    // The table is built once, on the first call, as a function-local static; the inner loop is
    // the reflected CRC-32 with polynomial 0xEDB88320.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting at 0 with no final inversion means an empty input gives 0.
    quint32 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

TBlockCheck::TBlockCheck(const QString& fileName) : FFile(fileName)
{
    // Without waiting: a named pipe or a device in the file's place is not read.
    mode_t kind = 0;
    // A nonzero kind means something other than a regular file stands at the name; it is named in
    // the message instead of the errno text.
    if (const int error = platform::OpenRegularForReading(FFile, fileName, &kind))
        throw EOutlookError(kind ? QStringLiteral("Die Datei kann nicht gelesen werden (an ihrer Stelle steht %1).")
                                       .arg(platform::FileKindText(kind))
                                 : QStringLiteral("Die Datei kann nicht gelesen werden (%1).")
                                       .arg(QString::fromLocal8Bit(std::strerror(error))));
    // ReadAt throws when the file is shorter than one page, so a truncated file fails here before
    // any field is read.
    const QByteArray header = ReadAt(0, kPageSize);
    // Any version outside 14, 15, 21 and 23 returns with FChecks still false, which turns
    // CheckNode into a no-op.
    const quint16 version = At<quint16>(header, 10);
    // 14 and 15: the 32-bit layout; 21 and 23: the 64-bit one; 36 and above: 4 KB pages.
    if (version == 14 || version == 15)
        FAnsi = true;
    else if (version != 21 && version != 23)
        return;
    FChecks = true;
    // The CRC covers the 471 bytes from offset 8 and is stored at offset 4.
    if (PstCrc(header.constData() + 8, 471) != At<quint32>(header, 4))
        Damaged(QStringLiteral("Der Kopf der Datei stimmt nicht mit seiner Prüfsumme überein."));
    if (FAnsi) {
        // Each call passes a root's bid and offset; level -1 accepts whatever level the root page
        // states, and every child must then be exactly one level lower.
        WalkTree(At<quint32>(header, 184), At<quint32>(header, 188), kNodeTreePage, -1, 0);
        WalkTree(At<quint32>(header, 192), At<quint32>(header, 196), kBlockTreePage, -1, 0);
    } else {
        WalkTree(At<quint64>(header, 216), At<quint64>(header, 224), kNodeTreePage, -1, 0);
        WalkTree(At<quint64>(header, 232), At<quint64>(header, 240), kBlockTreePage, -1, 0);
    }
}

void TBlockCheck::Damaged(const QString& what) const
{
    throw EDamagedFile(what);
}

QByteArray TBlockCheck::ReadAt(quint64 ib, qint64 size)
{
    QByteArray data;
    // The check is written as size <= fileSize - ib so that ib + size cannot overflow; an offset
    // past the end skips the read, and the size mismatch then reports damage.
    if (ib <= quint64(FFile.size()) && size <= FFile.size() - qint64(ib) && FFile.seek(qint64(ib)))
        data = FFile.read(size);
    if (data.size() != size)
        Damaged(QStringLiteral("Die Datei endet vor ihrem Inhalt (Byte %1).").arg(ib));
    return data;
}

quint64 TBlockCheck::Bid(const QByteArray& data, int at) const
{
    // Block ids and offsets are 4 bytes wide in the 32-bit layout and 8 in the 64-bit one.
    return FAnsi ? At<quint32>(data, at) : At<quint64>(data, at);
}

// One page of a B-tree and, below it, its children; leaves fill the block and node lists.
void TBlockCheck::WalkTree(quint64 bid, quint64 ib, quint8 pageType, int level, int depth)
{
    const QString where = QStringLiteral("Die Verzeichnisseite bei Byte %1").arg(ib);
    // FPages is shared by both trees, so any page offset seen a second time, in either tree, is
    // reported.
    if (depth > kMaxDepth || FPages.contains(ib))
        Damaged(where + QStringLiteral(" ist zirkulär verknüpft."));
    FPages.insert(ib);
    const QByteArray page = ReadAt(ib, kPageSize);
    // The trailer holds the page type at +0, the repeated type at +1 and the signature at +2; the
    // CRC and the bid follow in an order that depends on the layout.
    const int trailer = FAnsi ? 500 : 496;
    const quint8 type = quint8(page[trailer]);
    const quint32 crc = FAnsi ? At<quint32>(page, trailer + 8) : At<quint32>(page, trailer + 4);
    const quint64 storedBid = FAnsi ? At<quint32>(page, trailer + 4) : At<quint64>(page, trailer + 8);
    if (type != pageType || quint8(page[trailer + 1]) != pageType || storedBid != bid
        || At<quint16>(page, trailer + 2) != Signature(ib, bid))
        Damaged(where + QStringLiteral(" ist keine Seite des erwarteten Verzeichnisses."));
    // The CRC covers only the page bytes before the trailer.
    if (PstCrc(page.constData(), trailer) != crc)
        Damaged(where + QStringLiteral(" stimmt nicht mit ihrer Prüfsumme überein."));
    // Entry count at counts, entry size at +2 and level at +3; for example, 64-bit entries of 24
    // bytes fit at most 20 times into the 488 bytes.
    const int counts = FAnsi ? 496 : 488;
    const int entries = quint8(page[counts]);
    const int entrySize = quint8(page[counts + 2]);
    const int pageLevel = quint8(page[counts + 3]);
    if (entrySize == 0 || entries * entrySize > counts || (level >= 0 && pageLevel != level))
        Damaged(where + QStringLiteral(" ist unstimmig."));
    const int word = FAnsi ? 4 : 8;
    for (int i = 0; i < entries; ++i) {
        const int at = i * entrySize;
        if (pageLevel > 0) {
            if (entrySize < 3 * word)
                Damaged(where + QStringLiteral(" ist unstimmig."));
            // An intermediate entry holds key, child bid and child offset, one word each.
            WalkTree(Bid(page, at + word), Bid(page, at + 2 * word), pageType, pageLevel - 1, depth + 1);
        } else if (pageType == kBlockTreePage) {
            if (entrySize < 2 * word + 4)
                Damaged(where + QStringLiteral(" ist unstimmig."));
            // The low bit is cleared so that a bid looks up the same entry with either value of
            // that bit; Block clears it the same way. The size is the 16-bit field after two
            // words.
            FBlocks.insert(Bid(page, at) & ~quint64(1), {Bid(page, at + word), At<quint16>(page, at + 2 * word)});
        } else {
            if (entrySize < 4 * word)
                Damaged(where + QStringLiteral(" ist unstimmig."));
            // A node entry holds the 32-bit node id, then the data bid and the subnode bid, one
            // word apart.
            FNodes.insert(At<quint32>(page, at), {Bid(page, at + word), Bid(page, at + 2 * word)});
        }
    }
}

// A block's bytes, after its trailer, signature and CRC were found to match.
QByteArray TBlockCheck::Block(quint64 bid)
{
    const auto it = FBlocks.constFind(bid & ~quint64(1));
    if (it == FBlocks.cend())
        Damaged(QStringLiteral("Der Block %1 fehlt im Verzeichnis der Datei.").arg(bid));
    const TBlock block = *it;
    const int trailer = FAnsi ? 12 : 16;
    // The data plus its trailer is rounded up to 64 bytes; for example, cb 100 in the 64-bit
    // layout gives 116, stored as 128, with the trailer at 112.
    const qint64 stored = (qint64(block.cb) + trailer + 63) / 64 * 64;
    const QByteArray bytes = ReadAt(block.ib, stored);
    const qsizetype t = stored - trailer;
    const quint32 crc = FAnsi ? At<quint32>(bytes, t + 8) : At<quint32>(bytes, t + 4);
    const quint64 storedBid = FAnsi ? At<quint32>(bytes, t + 4) : At<quint64>(bytes, t + 8);
    const QString where = QStringLiteral("Der Block bei Byte %1").arg(block.ib);
    // The signature is computed from the bid stored in the trailer, while the comparison with the
    // requested bid ignores the low bit.
    if (At<quint16>(bytes, t) != block.cb || (storedBid & ~quint64(1)) != (bid & ~quint64(1))
        || At<quint16>(bytes, t + 2) != Signature(block.ib, storedBid))
        Damaged(where + QStringLiteral(" ist nicht der Block, den das Verzeichnis dort nennt."));
    // The CRC covers only the cb data bytes, not the padding.
    if (PstCrc(bytes.constData(), block.cb) != crc)
        Damaged(where + QStringLiteral(" stimmt nicht mit seiner Prüfsumme überein."));
    return bytes.left(block.cb);
}

// A node's data: one block, or a tree of blocks listing the blocks below them.
void TBlockCheck::CheckData(quint64 bid, int depth)
{
    // Bid 0 means no data. A block is added to FChecked only after its children pass, so a cycle
    // is caught by the depth limit instead.
    if (bid == 0 || FChecked.contains(bid))
        return;
    if (depth > kMaxDepth)
        Damaged(QStringLiteral("Der Block %1 ist zirkulär verknüpft.").arg(bid));
    const QByteArray data = Block(bid);
    if (bid & kInternalBlock) {
        const int word = FAnsi ? 4 : 8;
        const int count = At<quint16>(data, 2);
        // An internal block starts with 0x01, holds its count at offset 2 and lists child bids
        // from offset 8; every listed bid must fit inside the block.
        if (At<quint8>(data, 0) != 0x01 || 8 + count * word > data.size())
            Damaged(QStringLiteral("Der Block %1 ist unstimmig.").arg(bid));
        for (int i = 0; i < count; ++i)
            CheckData(Bid(data, 8 + i * word), depth + 1);
    }
    FChecked.insert(bid);
}

// A node's subnodes: a list of subnodes with their data and subnodes, or a list of such lists.
void TBlockCheck::CheckSubnodes(quint64 bid, int depth)
{
    if (bid == 0 || FChecked.contains(bid))
        return;
    if (depth > kMaxDepth)
        Damaged(QStringLiteral("Der Block %1 ist zirkulär verknüpft.").arg(bid));
    const QByteArray data = Block(bid);
    const int word = FAnsi ? 4 : 8;
    const int first = FAnsi ? 4 : 8;
    const int level = At<quint8>(data, 1);
    const int count = At<quint16>(data, 2);
    // Leaf entries (level 0) hold node id, data bid and subnode bid; intermediate entries hold key
    // and child bid. The entries start after a 4- or 8-byte head.
    const int entrySize = level == 0 ? 3 * word : 2 * word;
    // The block must start with 0x02, and only levels 0 and 1 are accepted.
    if (At<quint8>(data, 0) != 0x02 || level > 1 || first + count * entrySize > data.size())
        Damaged(QStringLiteral("Der Block %1 ist unstimmig.").arg(bid));
    for (int i = 0; i < count; ++i) {
        const int at = first + i * entrySize;
        if (level == 0) {
            CheckData(Bid(data, at + word), depth + 1);
            CheckSubnodes(Bid(data, at + 2 * word), depth + 1);
        } else {
            CheckSubnodes(Bid(data, at + word), depth + 1);
        }
    }
    FChecked.insert(bid);
}

void TBlockCheck::CheckNode(quint32 nid)
{
    // Layouts that were not walked have no lists, so nothing is checked.
    if (!FChecks)
        return;
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FNodes.constFind(nid);
    // A node that is missing from the node tree is left to libpff, not reported.
    if (it == FNodes.cend())
        return;
    CheckData(it->data, 0);
    CheckSubnodes(it->sub, 0);
}

} // namespace outlook
