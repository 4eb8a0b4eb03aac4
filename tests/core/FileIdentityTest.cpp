// Whether something read from a file may stand for the file later: a file replaced, rewritten or
// written during the read is read again, and so is one whose stamps cannot tell a rewrite.
#include "core/FileIdentity.h"
#include "TestUtil.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class FileIdentity : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int fd : fds)
            ::close(fd);
        core::FileStampStepForTests = 0;
    }
    void Write(const QString& name, const QByteArray& bytes) { qlytest::writeFileBytes(dir.file(name), bytes); }
    int Open(const QString& name)
    {
        const int fd = ::open(QFile::encodeName(dir.file(name)).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // Waits until the file's stamps are older than their step (the file is then no longer
    // being written, as far as its stamps can tell).
    void LetAge(int fd)
    {
        const std::optional<core::TFileIdentity> file = core::TFileIdentity::Of(fd);
        ASSERT_TRUE(file);
        LetAgeOf(fd, std::max(file->modifiedNs, file->changedNs));
    }
    // Waits until the time given (ns) is older than the file's stamp step.
    void LetAgeOf(int fd, qint64 latest)
    {
        const std::optional<core::TFileIdentity> file = core::TFileIdentity::Of(fd);
        ASSERT_TRUE(file);
        for (;;) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            if (qint64(now.tv_sec) * 1000000000 + now.tv_nsec > latest + core::StampStepNs(*file) + 10000000)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A read as a reader does it, with what happens during it.
    std::optional<core::TFileIdentity> Read(int fd, const std::function<void()>& during = {})
    {
        const core::TFileRead read(fd);
        char buffer[256];
        ::lseek(fd, 0, SEEK_SET);
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (during)
            during();
        return read.Finish(fd);
    }

    qlytest::TempDir dir;
    std::vector<int> fds;
};

TEST_F(FileIdentity, AnUnchangedFileIsTheOneReadUntilItChanges)
{
    Write("a.csv", "Email;Name\r\nmeier@x.de;Meier\r\n");
    const int fd = Open("a.csv");
    LetAge(fd);
    const std::optional<core::TFileIdentity> kept = Read(fd);
    ASSERT_TRUE(kept) << "old stamps, nothing written during the read";
    EXPECT_TRUE(core::IsUnchangedSince(kept, fd));
    EXPECT_TRUE(core::IsUnchangedSince(kept, Open("a.csv"))) << "opened again";
    EXPECT_FALSE(core::IsUnchangedSince(std::nullopt, fd));

    // The same size, the modification time set back: the change time tells.
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    Write("a.csv", "Email;Name\r\nmaier@x.de;Maier\r\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.file("a.csv")).constData(), times, 0), 0);
    EXPECT_FALSE(core::IsUnchangedSince(kept, Open("a.csv")));
}

TEST_F(FileIdentity, AFileRenamedOverTheOneReadIsAnotherOne)
{
    Write("a.csv", "Email;Name\r\nmeier@x.de;Meier\r\n");
    const int fd = Open("a.csv");
    LetAge(fd);
    const std::optional<core::TFileIdentity> kept = Read(fd);
    ASSERT_TRUE(kept);
    Write("b.csv", "Email;Name\r\nmaier@x.de;Maier\r\n");
    struct stat old {};
    ASSERT_EQ(::fstat(fd, &old), 0);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.file("b.csv")).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(dir.file("b.csv")).constData(), QFile::encodeName(dir.file("a.csv")).constData()), 0);
    EXPECT_FALSE(core::IsUnchangedSince(kept, Open("a.csv")));
}

// A read that cannot stand for the file keeps nothing.
TEST_F(FileIdentity, NothingIsKeptFromAReadTheStampsCannotVouchFor)
{
    const QByteArray text = "Email;Name\r\nmeier@x.de;Meier\r\n";
    {
        SCOPED_TRACE("written during the read");
        Write("a.csv", text);
        const int fd = Open("a.csv");
        LetAge(fd);
        EXPECT_FALSE(Read(fd, [&] { Write("a.csv", "Email;Name\r\nmaier@x.de;Maier\r\n"); }));
    }
    {
        // (a clock ahead of this one: another machine's, on a network share)
        SCOPED_TRACE("stamped later than the read");
        Write("b.csv", text);
        struct timespec later {};
        ::clock_gettime(CLOCK_REALTIME, &later);
        later.tv_sec += 3600;
        const struct timespec times[2] = {later, later};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.file("b.csv")).constData(), times, 0), 0);
        const int fd = Open("b.csv");
        LetAgeOf(fd, core::TFileIdentity::Of(fd)->changedNs);   // only the modification time is ahead
        EXPECT_FALSE(Read(fd));
    }
    {
        // Stamps of whole seconds: a file written a moment ago may be rewritten within the same
        // second without a trace, so a read of it is not kept, where fine stamps would allow it.
        SCOPED_TRACE("whole-second stamps");
        Write("c.csv", text);
        const int fd = Open("c.csv");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (core::StampStepNs(*core::TFileIdentity::Of(fd)) < 1000000000) {
            ASSERT_TRUE(Read(fd)) << "fine stamps";
        }
        core::FileStampStepForTests = 1000000000;
        const std::optional<core::TFileIdentity> coarse = core::TFileIdentity::Of(fd);
        ASSERT_TRUE(coarse);
        EXPECT_EQ(coarse->changedNs % 1000000000, 0);
        EXPECT_EQ(core::StampStepNs(*coarse), 2000000000);
        EXPECT_FALSE(Read(fd));
    }
}

} // namespace
