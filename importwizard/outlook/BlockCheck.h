#pragma once
// The stored checks of a personal folders file (.pst, .ost) verified before libpff's reading of a
// node is believed: libpff decodes a block without looking at its check sum, so an overwritten
// block would be read as values. Every page of the node and block B-trees and every block of a
// node (its data tree and its subnodes' blocks) carries its identifier, a signature made from its
// place and a CRC of its bytes; a mismatch is damage.
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <mutex>

namespace outlook {

class TBlockCheck {
public:
    // Reads the header and both B-trees; raises EOutlookError (German text) at damage in them.
    // Layouts with 4 KB pages are not checked (Checks() is false then).
    explicit TBlockCheck(const QString& fileName);

    bool Checks() const { return FChecks; }

    // Raises EOutlookError when a block the node (its identifier, as libpff gives it) is stored in
    // does not match its checks. A node the file does not list is left to libpff.
    void CheckNode(quint32 nid);

private:
    struct TBlock {
        quint64 ib = 0;
        quint32 cb = 0;
    };
    struct TNode {
        quint64 data = 0;
        quint64 sub = 0;
    };

    QByteArray ReadAt(quint64 ib, qint64 size);
    void WalkTree(quint64 bid, quint64 ib, quint8 pageType, int level, int depth);
    QByteArray Block(quint64 bid);
    void CheckData(quint64 bid, int depth);
    void CheckSubnodes(quint64 bid, int depth);
    quint64 Bid(const QByteArray& data, int at) const;
    [[noreturn]] void Damaged(const QString& what) const;

    QFile FFile;
    bool FChecks = false;
    bool FAnsi = false;
    QHash<quint64, TBlock> FBlocks;
    QHash<quint32, TNode> FNodes;
    QSet<quint64> FChecked;
    QSet<quint64> FPages;
    std::mutex FLock;
};

// The format's CRC-32 (the common table, started at 0 and not inverted at the end).
quint32 PstCrc(const char* data, qsizetype size);

} // namespace outlook
