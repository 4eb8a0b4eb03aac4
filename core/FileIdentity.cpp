#include "core/FileIdentity.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace core {

qint64 FileStampStepForTests = 0;

namespace {

constexpr qint64 kSecondNs = 1000000000;
// Stamps of file systems with whole seconds may have a step of two (FAT).
constexpr qint64 kCoarseStepNs = 2 * kSecondNs;
// Fine stamps are taken from the kernel's coarse clock, which lags the true time by up to a tick
// (10 ms at the slowest tick rate); some file systems keep hundredths of a second.
constexpr qint64 kFineStepNs = 50 * 1000000;

qint64 StampNs(const struct timespec& t)
{
    qint64 ns = qint64(t.tv_sec) * kSecondNs + t.tv_nsec;
    if (FileStampStepForTests > 0)
        ns -= ((ns % FileStampStepForTests) + FileStampStepForTests) % FileStampStepForTests;
    return ns;
}

qint64 NowNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * kSecondNs + now.tv_nsec;
}

} // namespace

std::optional<TFileIdentity> TFileIdentity::Of(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return TFileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), StampNs(st.st_mtim),
                         StampNs(st.st_ctim)};
}

qint64 StampStepNs(const TFileIdentity& file)
{
    if (file.modifiedNs % kSecondNs == 0 || file.changedNs % kSecondNs == 0)
        return kCoarseStepNs;
    return kFineStepNs;
}

TFileRead::TFileRead(int fd)
    // The clock first: a write between the two is then within the step of the start.
    : FStartNs(NowNs())
{
    FBefore = TFileIdentity::Of(fd);
}

std::optional<TFileIdentity> TFileRead::Finish(int fd) const
{
    const std::optional<TFileIdentity> after = TFileIdentity::Of(fd);
    if (!FBefore || after != FBefore)
        return std::nullopt;
    const qint64 latest = std::max(after->modifiedNs, after->changedNs);
    if (latest >= FStartNs - StampStepNs(*after))
        return std::nullopt;
    return after;
}

bool IsUnchangedSince(const std::optional<TFileIdentity>& kept, int fd)
{
    return kept && TFileIdentity::Of(fd) == kept;
}

} // namespace core
