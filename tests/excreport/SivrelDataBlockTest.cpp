/*
 * Tests the block that carries a program's options and its debug bytes. The block is built by
 * SivrelMakeResourceBlock or SivrelMakeAppendedBlock and read back by SivrelReadResourceBlock,
 * SivrelLoadDataBlock and SivrelOpenDataBlock. The cases place it as plain bytes, appended after a
 * program's bytes, or as an ELF section added with objcopy. Every damaged form must count as no
 * block, leaving the options unchanged and DebugInfo empty. The last cases check that
 * TSivrelDebugSource reads the debug bytes only on first Get, from the file opened at the start,
 * and that a read which ran out of memory succeeds later.
 */
#include "excreport/SivrelDataBlock.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelStream.h"
#include "tests/common/TestUtil.h"
#include "tests/excreport/SivrelTestStreams.h"
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace excreport;

namespace {

// Serialises the options through a TSivrelStream, so that two option sets can be compared byte for
// byte.
QByteArray CurrentOptions(const TSivrelModuleOptions& o)
{
    TSivrelStream s;
    o.SaveToStream(s);
    return s.Data();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Fails when the open fails or fewer bytes were written than given, so the ASSERT_TRUE callers
    // stop before reading a short file.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(SivrelDataBlock, ResourceFormUncompressedBelow450AndZlibFrom450)
{
    OldStream old;
    old.smtpHost = "relay.example.org";
    old.sendMode = 1;
    old.freezeTimeout = 5000;
    // The options as read from the old stream at version 449; both block forms must load to
    // exactly these bytes.
    TSivrelModuleOptions reference("", false);
    {
        TSivrelStream s(old.Build(449));
        reference.LoadFromStream(s, 449);
    }
    const QByteArray debug = "debug block bytes";
    const QByteArray v449 = SivrelMakeResourceBlock(449, old.Build(449), debug);
    const QByteArray v450 = SivrelMakeResourceBlock(450, CurrentOptions(reference), debug);
    // The payload starts after a 14-byte header, the length the damaged cases keep as "header
    // only". At 449 the stream is stored raw, so its first 5 bytes appear there; at 450 the zlib
    // output does not match.
    EXPECT_EQ(v449.mid(14, 5), old.Build(449).left(5)) << "449 is stored as it is";
    EXPECT_NE(v450.mid(14, 5), CurrentOptions(reference).left(5)) << "450 is compressed";

    for (const QByteArray& block : {v449, v450}) {
        TSivrelModuleOptions o("", false);
        TSivrelDataInfo info;
        ASSERT_TRUE(SivrelReadResourceBlock(block, o, info));
        EXPECT_EQ(CurrentOptions(o), CurrentOptions(reference));
        EXPECT_EQ(o.SendMode(), smSmtpRelay);
        EXPECT_EQ(o.FreezeTimeout(), 5000) << "seconds from 422 on";
        EXPECT_EQ(info.DebugInfo, debug);
    }
}

TEST(SivrelDataBlock, DamagedResourceFormCountsAsNone)
{
    TSivrelModuleOptions source("", false);
    source.SetEmailSubject("from the block");
    const QByteArray good = SivrelMakeResourceBlock(467, CurrentOptions(source), "dbg");
    // Keeps the header and appends a valid zlib stream of zero bytes, so only the inflated content
    // is wrong.
    QByteArray emptyStream = good.left(14) + SivrelDeflate(QByteArray());
    QByteArray badMagic = good;
    badMagic[1] = 0;
    // Built at 449 so the payload is not compressed; dropping the last byte then cuts only the
    // debug bytes, not the options.
    QByteArray longDebug = SivrelMakeResourceBlock(449, CurrentOptions(source), "dbg");
    longDebug.chop(1);  // L says 3, 2 are left
    const struct {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"inflates to nothing", emptyStream}, {"bad magic", badMagic}, {"cut zlib stream", good.left(good.size() - 3)},
        {"header only", good.left(14)}, {"debug length beyond the end", longDebug}, {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        TSivrelModuleOptions o("", false);
        TSivrelDataInfo info;
        EXPECT_FALSE(SivrelReadResourceBlock(c.block, o, info)) << c.what;
        // Even the empty block and the block built at 449 report 467 after a failed read.
        EXPECT_EQ(info.DataVersion, 467) << c.what;
        EXPECT_FALSE(info.DebugInfo.has_value()) << c.what;
        EXPECT_EQ(o.EmailSubject(), "") << c.what << ": options untouched";
    }
    // A zlib bomb beyond the limit counts as none.
    EXPECT_FALSE(SivrelInflate(SivrelDeflate(QByteArray(2048, 'x')), 1024).has_value());
    EXPECT_EQ(SivrelInflate(SivrelDeflate(QByteArray(2048, 'x')), 4096).value_or(QByteArray()).size(), 2048);
}

TEST(SivrelDataBlock, AppendedFormAndItsLengthChecks)
{
    qlytest::TempDir dir;
    TSivrelModuleOptions source("", false);
    source.SetEmailSubject("appended");
    const QByteArray program(5000, 'P');
    const QByteArray block = SivrelMakeAppendedBlock(467, CurrentOptions(source), "dbg");
    const QString file = dir.file("prog");
    ASSERT_TRUE(WriteFile(file, program + block));
    {
        TSivrelModuleOptions o("", false);
        TSivrelDataInfo info;
        ASSERT_TRUE(SivrelLoadDataBlock(file, o, info));
        EXPECT_EQ(o.EmailSubject(), "appended");
        EXPECT_EQ(info.DebugInfo, QByteArray("dbg"));
        EXPECT_TRUE(SivrelCarriesData(file));
    }
    // Writes n least significant byte first into the 4 bytes starting 8 from the end, where the
    // appended form keeps its length N; for example, n = 0x01020304 is stored as 04 03 02 01.
    auto withLength = [&](uint32_t n) {
        QByteArray b = program + block;
        for (int i = 0; i < 4; ++i)
            b[b.size() - 8 + i] = char(n >> (8 * i));
        return b;
    };
    // The whole file's size; total - 7 and 0xFFFFFFF0 give lengths the file cannot hold, while 9
    // and 40 are too short for a header with options.
    const uint32_t total = uint32_t(program.size() + block.size());
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"N = 0", withLength(0)}, {"N = 9", withLength(9)}, {"N beyond the file's start", withLength(total - 7)},
        {"N huge", withLength(0xFFFFFFF0u)}, {"N too short for the options", withLength(40)},
        {"magic only", QByteArray("\x10\xAB\x0F\x00", 4)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFile(file, c.bytes));
        TSivrelModuleOptions o("", false);
        TSivrelDataInfo info;
        EXPECT_FALSE(SivrelLoadDataBlock(file, o, info)) << c.what;
        EXPECT_FALSE(info.DebugInfo.has_value()) << c.what;
        EXPECT_EQ(o.EmailSubject(), "") << c.what;
    }
    // A file that does not exist gives false.
    EXPECT_FALSE(SivrelLoadDataBlock(dir.file("missing"), source, *std::make_unique<TSivrelDataInfo>()));
}

TEST(SivrelDataBlock, ElfSectionSurvivesStrip)
{
    qlytest::TempDir dir;
    TSivrelModuleOptions source("", false);
    source.SetEmailSubject("in the section");
    const QByteArray block = SivrelMakeResourceBlock(467, CurrentOptions(source), "debug info");
    ASSERT_TRUE(WriteFile(dir.file("block"), block));
    // A copy of /bin/true serves as a real ELF program; strip -o writes a separate copy, so the
    // section is checked both before and after stripping.
    ASSERT_TRUE(QFile::copy("/bin/true", dir.file("prog")));
    ASSERT_EQ(QProcess::execute("objcopy", {"--add-section", ".sldata=" + dir.file("block"), dir.file("prog")}), 0);
    ASSERT_EQ(QProcess::execute("strip", {"--strip-all", "-o", dir.file("stripped"), dir.file("prog")}), 0);
    // The untouched /bin/true has no such section, so the read gives no value and
    // SivrelCarriesData is false.
    EXPECT_FALSE(SivrelReadElfSection("/bin/true", ".sldata").has_value());
    for (const QString& name : {QString("prog"), QString("stripped")}) {
        EXPECT_EQ(SivrelReadElfSection(dir.file(name), ".sldata"), block) << name.toStdString();
        TSivrelModuleOptions o("", false);
        TSivrelDataInfo info;
        ASSERT_TRUE(SivrelLoadDataBlock(dir.file(name), o, info));
        EXPECT_EQ(o.EmailSubject(), "in the section");
        EXPECT_EQ(info.DebugInfo, QByteArray("debug info"));
        EXPECT_TRUE(SivrelCarriesData(dir.file(name)));
    }
    EXPECT_FALSE(SivrelCarriesData("/bin/true"));
}

// At the start only the options are read; the debug block is read from the file opened then, when
// it is first needed: after the file was replaced (an update), the program still gets its own.
TEST(SivrelDataBlock, StartReadsTheOptionsAndTheDebugBlockLaterFromTheFileItOpened)
{
    qlytest::TempDir dir;
    // Builds an ELF copy carrying a version 467 block. The old file is removed first because
    // QFile::copy does not overwrite an existing file.
    const auto makeProgram = [&](const QString& name, const QString& subject, const QByteArray& debug) {
        TSivrelModuleOptions source("", false);
        source.SetEmailSubject(subject);
        if (!WriteFile(dir.file(name + ".block"), SivrelMakeResourceBlock(467, CurrentOptions(source), debug)))
            return false;
        QFile::remove(dir.file(name));
        return QFile::copy("/bin/true", dir.file(name))
               && QProcess::execute("objcopy", {"--add-section", ".sldata=" + dir.file(name + ".block"), dir.file(name)}) == 0;
    };
    // Options beyond the first piece inflated; a debug block of 2 MB.
    const QString longSubject = QString("Betreff ").repeated(2000);
    QByteArray debug;
    // Appends varying numbers until the debug bytes reach at least 2 MiB.
    for (int i = 0; debug.size() < 2 * 1024 * 1024; ++i)
        debug += QByteArray::number(i * 7919 % 100003) + ' ';
    ASSERT_TRUE(makeProgram("prog", longSubject, debug));
    ASSERT_TRUE(makeProgram("update", "newer", "the update's debug block"));

    TSivrelModuleOptions o("", false);
    TSivrelDataInfo info;
    TSivrelDebugSource source;
    ASSERT_TRUE(SivrelOpenDataBlock(dir.file("prog"), o, info, source));
    EXPECT_EQ(o.EmailSubject(), longSubject);
    EXPECT_EQ(info.DataVersion, 467);
    EXPECT_TRUE(source.Present());
    // rename replaces "prog" with the update while source still refers to the file opened before;
    // the later Get must still return the old debug bytes.
    ASSERT_EQ(::rename(QFile::encodeName(dir.file("update")).constData(), QFile::encodeName(dir.file("prog")).constData()), 0);
    // The copy is made before any Get. The copy's Get loads the block, and source.Get must then
    // return the same pointer.
    const TSivrelDebugSource copy = source;
    const TSivrelDebugSource::TLoaded* loaded = copy.Get();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->Block == debug) << "the block of the file opened at the start";
    EXPECT_EQ(source.Get(), loaded) << "copies share one block";

    // A stream cut inside the debug block: the options are there at the start, the block is none.
    TSivrelModuleOptions cutSource("", false);
    cutSource.SetEmailSubject("cut");
    const QByteArray whole = SivrelMakeResourceBlock(467, CurrentOptions(cutSource), debug);
    // Keeps half of the compressed block; the test expects the options to be complete and the
    // debug bytes to be cut.
    ASSERT_TRUE(WriteFile(dir.file("cut.block"), whole.left(whole.size() / 2)));
    ASSERT_TRUE(QFile::copy("/bin/true", dir.file("cut")));
    ASSERT_EQ(QProcess::execute("objcopy", {"--add-section", ".sldata=" + dir.file("cut.block"), dir.file("cut")}), 0);
    TSivrelModuleOptions cutOptions("", false);
    TSivrelDebugSource cutDebug;
    ASSERT_TRUE(SivrelOpenDataBlock(dir.file("cut"), cutOptions, info, cutDebug));
    EXPECT_EQ(cutOptions.EmailSubject(), "cut");
    EXPECT_TRUE(cutDebug.Present());
    // Present is true because a debug block was declared, but Get gives null because its bytes are
    // damaged; opening still succeeded.
    EXPECT_EQ(cutDebug.Get(), nullptr);
    // Read whole, such a block counts as none and leaves the options as they were.
    TSivrelModuleOptions whole2("", false);
    TSivrelDataInfo info2;
    // SivrelLoadDataBlock reads the block whole and so rejects the cut stream.
    EXPECT_FALSE(SivrelLoadDataBlock(dir.file("cut"), whole2, info2));
    EXPECT_EQ(whole2.EmailSubject(), "");
    EXPECT_FALSE(info2.DebugInfo.has_value());
}

// A report after the memory ran out: the debug block cannot be read then, which makes no damaged
// block of it; with memory again the next report gets it. (In a process of its own with an
// address space limit.)
TEST(SivrelDataBlock, ADebugBlockWithoutMemoryForItIsReadLater)
{
    qlytest::TempDir dir;
    TSivrelModuleOptions source("", false);
    // 16 bytes repeated 2 Mi times is 32 MiB.
    const QByteArray debug = QByteArray("0123456789abcdef").repeated(2 * 1024 * 1024); // 32 MB
    ASSERT_TRUE(WriteFile(dir.file("block"), SivrelMakeResourceBlock(467, CurrentOptions(source), debug)));
    ASSERT_TRUE(QFile::copy("/bin/true", dir.file("prog")));
    ASSERT_EQ(QProcess::execute("objcopy", {"--add-section", ".sldata=" + dir.file("block"), dir.file("prog")}), 0);
    // A fresh process: this one's arenas, after the cases before, could hold the block within any limit.
    QProcess probe;
    // QLY_LOWMEM is the probe program; it gets the program path and the expected debug size, and
    // its exit codes are listed in the message below.
    probe.start(QLY_LOWMEM, {dir.file("prog"), QString::number(debug.size())});
    // Waits up to 120000 ms, the two minutes named in the message.
    ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe did not end within two minutes";
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << "2: block not opened, 10: no limit set, 11: read within the limit, "
                                      "12: not read with memory again, 13: wrong size";
}
