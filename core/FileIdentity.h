#pragma once

#include <QtGlobal>

#include <optional>

namespace core {

// A file as the program saw it: the file itself (device and inode, so a file put in its place by
// a rename is another one), its size and its two time stamps (the change time moves with every
// write, also one that sets the modification time back).
struct TFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const TFileIdentity&) const = default;

    // The open file's identity; nothing when the system cannot tell it.
    static std::optional<TFileIdentity> Of(int fd);
};

// One read of an open file whose result is kept for later (the text's encoding, the rows read):
// begun before the first byte is read, finished after the last. The result may stand for the file
// while the file keeps the identity it had, and only when
// - the file kept its identity through the whole read (a write during the read is not in it), and
// - its stamps were older than the read's start by more than the file system's stamp step: a
//   rewrite within the same step (the same second where stamps count whole seconds) keeps every
//   stamp and the size, so a stamp not clearly older than the read proves nothing.
class TFileRead {
public:
    explicit TFileRead(int fd);

    // After the last byte: the identity to keep with what was read, or nothing when what was
    // read cannot stand for the file (it must be read again when it is needed).
    std::optional<TFileIdentity> Finish(int fd) const;

private:
    std::optional<TFileIdentity> FBefore;
    qint64 FStartNs = 0;
};

// Whether the open file is the one a kept read stands for, unchanged.
bool IsUnchangedSince(const std::optional<TFileIdentity>& kept, int fd);

// The step of a file system's time stamps as told by the stamps themselves: two seconds when a
// stamp counts whole seconds (one-second and two-second file systems), else a margin for the
// system clock's tick that stamps are taken from.
qint64 StampStepNs(const TFileIdentity& file);

// The tests' way to stand in for a file system with coarse time stamps: when above 0, every
// stamp is read as counted down to a multiple of this many nanoseconds. 0 in the program.
extern qint64 FileStampStepForTests;

} // namespace core
