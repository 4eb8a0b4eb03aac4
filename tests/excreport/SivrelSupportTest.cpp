/*
 * Exercises the reporter's support routines inside the test process. It checks memory readability
 * and reads over pages shaped with mmap and mprotect, and the stack scan for return addresses that
 * follow call instructions. It also covers the filter that keeps stack words pointing into code,
 * hiding of repeated stack-list entries, text and time-zone helpers, ini file access, process
 * facts and address lookup in a functions list. The tests build their own buffers, mappings, files
 * and environment, and restore the process-wide state they change: the maps fallback switch and
 * TZ.
 */
#include "excreport/SivrelCallStack.h"
#include <QFile>
#include "excreport/SivrelLists.h"
#include "excreport/SivrelSupport.h"
#include "tests/common/TestUtil.h"
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace excreport;

namespace {

// Switches the readability test to /proc/self/maps for one scope.
struct MapsFallback {
    // The destructor always switches back to false, not to the earlier setting, so a failing
    // ASSERT inside the scope still leaves the default method for later tests.
    explicit MapsFallback(bool on) { SivrelSetMapsFallback(on); }
    ~MapsFallback() { SivrelSetMapsFallback(false); }
};

} // namespace

TEST(SivrelSupport, IsReadableOverReadOnlyReadWriteAndNoAccessPages)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Every case runs once for each readability method, so both methods must agree on the same
    // mapping.
    for (const bool maps : {false, true}) {
        SCOPED_TRACE(maps ? "/proc/self/maps" : "process_vm_readv");
        const MapsFallback fallback(maps);
        // After the two mprotect calls, page 0 is read-only, page 1 read-write and page 2 has no
        // access.
        auto* base = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base, MAP_FAILED);
        ASSERT_EQ(mprotect(base, page, PROT_READ), 0);
        ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
        const auto p = [&](size_t offset) { return reinterpret_cast<uintptr_t>(base) + offset; };
        // A range is readable only if every byte is: {2*page - 8, 9} ends one byte into the
        // no-access page and fails, while {page / 2, page} crosses from read-only into read-write
        // and passes.
        const struct {
            size_t from, length;
            bool readable;
        } cases[] = {
            {0, 2 * page, true},          // read-only into read-write
            {page, 2 * page, false},      // read-write into no access
            {page / 2, page, true},
            {2 * page - 8, 9, false},
            {2 * page, 1, false},
            {0, 1, true},
        };
        for (const auto& c : cases)
            EXPECT_EQ(IsReadable(p(c.from), c.length), c.readable) << c.from << "+" << c.length;
        // These two checks only pin down that a range reaching the no-access page yields 0 and a
        // fully readable one yields at least the asked length; a partial count is not checked.
        EXPECT_EQ(ReadableLength(p(page), 2 * page), 0u);
        EXPECT_GE(ReadableLength(p(0), 2 * page), 2 * page);
        EXPECT_FALSE(IsReadable(0, 1));
        base[page] = 7;
        // Starting at 1, the expected 0 from p(0) shows that the read really stored a byte of the
        // zero-filled anonymous page.
        uint8_t byte = 1;
        EXPECT_FALSE(ReadMemory(p(2 * page), &byte, 1));
        EXPECT_TRUE(ReadMemory(p(0), &byte, 1));
        EXPECT_EQ(byte, 0);
        EXPECT_TRUE(ReadMemory(p(page), &byte, 1));
        EXPECT_EQ(byte, 7);
        std::vector<uint8_t> buffer(page + 1);
        // page + 1 bytes from p(page) cover all of page 1 plus the first byte of page 2, and the
        // whole read fails rather than returning a part.
        EXPECT_FALSE(ReadMemory(p(page), buffer.data(), page + 1)) << "runs into the no-access page";
        // After munmap the same address must read as unreadable under both methods, not only under
        // the protection bits.
        munmap(base, 3 * page);
        EXPECT_FALSE(IsReadable(p(0), 1)) << "unmapped";
    }
}

TEST(SivrelSupport, StackScanFindsCalls)
{
    // "Code" and "stack" are plain buffers: the scan only reads them.
    std::vector<uint8_t> code(1024, 0x90);
    const uintptr_t c = reinterpret_cast<uintptr_t>(code.data());
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), code.begin() + at); };
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(code.data() + at, &v, 4); };
    put(100, {0xFF, 0x54, 0x24, 0x08});                 // call *8(%rsp)        ends at 104
    // A rel32 counts from the end of the 5-byte call: 400 - 205 = 195, stored at 201, points the
    // call at 200 to c + 400.
    put(200, {0xE8}); put32(201, 400 - 205);            // call c+400           ends at 205
    put(400, {0x55, 0x48, 0x89, 0xE5, 0xC3});
    put(300, {0xE8}); put32(301, 600 - 305);            // call into a PLT entry ends at 305
    // The rel32 at 607 counts from 611, the end of that instruction, so it points at 700; the slot
    // there holds c + 800, which is reported as the call's target instead of 600.
    put(600, {0xF3, 0x0F, 0x1E, 0xFA, 0xF2, 0xFF, 0x25}); put32(607, 700 - 611);
    const uintptr_t gotValue = c + 800;
    std::memcpy(code.data() + 700, &gotValue, 8);
    put(800, {0xC3, 0, 0, 0, 0});
    put(900, {0x41, 0xFF, 0xD3});                      // call *%r11           ends at 903
    put(950, {0xE8}); put32(951, 420 - 955);            // call to a byte E8: no target
    put(420, {0xE8, 0, 0, 0, 0});

    std::vector<uintptr_t> stack(16, 0);
    stack[1] = c + 104;
    stack[3] = c + 205;
    stack[4] = c + 305;
    stack[6] = c + 903;
    stack[7] = c + 955;
    stack[9] = c + 106;                                 // not behind a call
    const auto calls = SivrelScanStack(reinterpret_cast<uintptr_t>(stack.data()),
                                       reinterpret_cast<uintptr_t>(stack.data() + stack.size()));
    // Five of the six planted words qualify; c + 106 is dropped. The results come out in stack
    // order.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].Call, c + 100);
    EXPECT_EQ(calls[0].Target, 0u);
    EXPECT_EQ(calls[1].Call, c + 200);
    EXPECT_EQ(calls[1].Target, c + 400);
    EXPECT_EQ(calls[2].Call, c + 300);
    EXPECT_EQ(calls[2].Target, c + 800) << "PLT entry resolved to its GOT value";
    EXPECT_EQ(calls[3].Call, c + 900) << "REX prefix belongs to the call";
    EXPECT_EQ(calls[4].Call, c + 950);
    EXPECT_EQ(calls[4].Target, 0u);
}

TEST(SivrelSupport, StackScanStopsAfter100KB)
{
    std::vector<uint8_t> code(64, 0x90);
    code[10] = 0xFF; code[11] = 0x54; code[12] = 0x24; code[13] = 0x08;
    const uintptr_t ret = reinterpret_cast<uintptr_t>(code.data()) + 14;
    std::vector<uint8_t> stack(200000, 0);
    // Rounds up to an 8-byte boundary, e.g. 0x1003 + 7 = 0x100A, masked to 0x1008, so every
    // planted word sits in a scanned slot.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(stack.data()) + 7) & ~uintptr_t(7);
    const size_t offset = start - reinterpret_cast<uintptr_t>(stack.data());
    // The slot 8 bytes below 102400 is the last one inside the window. The copies at exactly
    // 102400 and at 150000 lie past it, which is why one call is expected.
    std::memcpy(stack.data() + offset + 102400 - 8, &ret, 8);
    std::memcpy(stack.data() + offset + 102400, &ret, 8);
    std::memcpy(stack.data() + offset + 150000, &ret, 8);
    const auto calls = SivrelScanStack(start, start + 199000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Call, reinterpret_cast<uintptr_t>(code.data()) + 10);
}

TEST(SivrelSupport, CodeWordsOnStackKeepOnlyCodeAddressesInOrderAndStopAtAnUnreadablePage)
{
    // Two readable pages of "stack", then one without access.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base = static_cast<uintptr_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // Page 2 gets no access, so any scan reaching it must stop there rather than fault.
    ASSERT_EQ(mprotect(reinterpret_cast<uint8_t*>(base) + 2 * page, page, PROT_NONE), 0);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base), end = start + 3 * page;
    const size_t perPage = page / sizeof(uintptr_t);
    const uintptr_t ownCode = reinterpret_cast<uintptr_t>(&SivrelCodeWordsOnStack);
    const uintptr_t libcCode = reinterpret_cast<uintptr_t>(&::getpid);
    int local = 0;
    const std::vector<uint8_t> heap(64);
    // An address 5 bytes into a function still counts as code. The heap, local-variable and
    // small-integer words that follow must be dropped.
    base[1] = ownCode + 5;
    base[2] = reinterpret_cast<uintptr_t>(heap.data());
    base[3] = reinterpret_cast<uintptr_t>(&local);
    base[4] = libcCode;
    base[5] = 42;
    base[perPage + 7] = ownCode;                    // in the second page
    base[perPage - 1] = reinterpret_cast<uintptr_t>(&page); // stack data, not code

    EXPECT_EQ(SivrelCodeWordsOnStack(start, end, 10), (std::vector<uintptr_t>{ownCode + 5, libcCode, ownCode}))
        << "only code addresses, in stack order, the no-access page ending the scan";
    EXPECT_EQ(SivrelCodeWordsOnStack(start, end, 2), (std::vector<uintptr_t>{ownCode + 5, libcCode})) << "at most two";
    // start + 3 rounds up to start + 8, which only skips base[0], a zero, so the result is
    // unchanged.
    EXPECT_EQ(SivrelCodeWordsOnStack(start + 3, end, 10), (std::vector<uintptr_t>{ownCode + 5, libcCode, ownCode}))
        << "an unaligned start goes to the next slot";
    EXPECT_EQ(SivrelCodeWordsOnStack(start + 5 * 8, start + 5 * 8, 10), std::vector<uintptr_t>{}) << "empty range";
    // A range that begins on the no-access page yields nothing.
    EXPECT_EQ(SivrelCodeWordsOnStack(start + 2 * page, end, 10), std::vector<uintptr_t>{}) << "nothing readable";
    munmap(base, 3 * page);
}

TEST(SivrelSupport, RepeatsAreHidden)
{
    TSivrelStackList list;
    const struct {
        uint8_t kind;
        uintptr_t address;
    } entries[] = {{4, 0x10}, {4, 0x10}, {1, 0x99}, {4, 0x20}, {0, 0}, {4, 0x20}, {4, 0x30}, {4, 0x40}, {4, 0x30}};
    for (const auto& e : entries) {
        TSivrelDebugInfo info;
        info.Kind = e.kind;
        info.Address = e.address;
        list.Add(info);
    }
    // The expected kinds show hidden entries read back with Kind 0. Of each kind-4 address that
    // recurs (0x10, 0x20, 0x30), every earlier occurrence is zeroed and the last kept, even with a
    // kind-0 entry or another address in between. The kind-1 entry is untouched.
    list.HideRepeats();
    const uint8_t expected[] = {0, 4, 1, 0, 0, 4, 0, 4, 4};
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Items(i).Kind, expected[i]) << i;
}

TEST(SivrelSupport, TextRoutines)
{
    const struct {
        QString text, oldText, newText, out;
    } replace[] = {
        {"aaa", "aa", "b", "ba"}, {"abcabc", "bc", "X", "aXaX"}, {"ABC", "b", "x", "ABC"},
        {"", "a", "b", ""}, {"abc", "", "x", "abc"}, {"xx", "x", "xx", "xxxx"},
    };
    // Matches are taken left to right without overlap ("aaa" gives "ba"), case-sensitively, and
    // the inserted text is not rescanned ("xx" gives "xxxx"). An empty search text leaves the
    // input as it is.
    for (const auto& r : replace)
        EXPECT_EQ(ReplaceAll(r.text, r.oldText, r.newText), r.out) << r.text.toStdString();
    const struct {
        QString text, html;
    } html[] = {{"a b\r\nc", "a&nbsp;b<br>c"}, {"x\ny", "x\ny"}, {"  ", "&nbsp;&nbsp;"}};
    // Each space becomes &nbsp; and CRLF becomes <br>, but a lone LF is kept as it is.
    for (const auto& h : html)
        EXPECT_EQ(TextToHtml(h.text), h.html);
    EXPECT_EQ(IfThenText(true, "a", "b"), "a");
    EXPECT_EQ(IfText(false, "a"), "");
}

TEST(SivrelSupport, TimeZoneMinutes)
{
    // Kept so that TZ, including its absence, can be restored at the end.
    const QByteArray saved = qgetenv("TZ");
    const std::time_t january = 1736942400; // 2025-01-15 12:00 UTC
    const std::time_t july = 1752580800;    // 2025-07-15 12:00 UTC
    const struct {
        const char* zone;
        std::time_t when;
        int minutes;
    } cases[] = {
        {"UTC", january, 0}, {"Europe/Berlin", january, 60}, {"Europe/Berlin", july, 120},
        {"America/New_York", january, -300}, {"America/New_York", july, -240}, {"Asia/Kolkata", july, 330},
    };
    for (const auto& c : cases) {
        qputenv("TZ", c.zone);
        // Without tzset the C library could keep converting with the previous zone.
        tzset();
        // Minutes east of UTC at the given instant: +330 for Kolkata, -300 for New York in January
        // and -240 with daylight saving in July.
        EXPECT_EQ(TimeZoneMinutes(c.when), c.minutes) << c.zone;
    }
    // isNull tells an unset TZ from one set to an empty value, so each is restored as it was.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

TEST(SivrelSupport, IniFiles)
{
    qlytest::TempDir dir;
    const QString file = dir.file("report.ini");
    EXPECT_EQ(ReadIniString(file, "Main", "Key", "def"), "def") << "missing file";
    WriteIniString(file, "Main", "Key", "one");
    WriteIniString(file, "Other", "Key", "two");
    // Section and key names match case-insensitively, so this write replaces "one", and the read
    // with yet other casing returns "three".
    WriteIniString(file, "main", "KEY", "three");
    WriteIniString(file, "Main", "Second", "vier");
    EXPECT_EQ(ReadIniString(file, "MAIN", "key", "def"), "three");
    EXPECT_EQ(ReadIniString(file, "Other", "Key", "def"), "two");
    EXPECT_EQ(ReadIniString(file, "Main", "Second", "def"), "vier");
    EXPECT_EQ(ReadIniString(file, "Main", "Missing", "def"), "def");
    EXPECT_EQ(ReadIniString(file, "Nothing", "Key", "def"), "def");
    WriteIniString(file, "Main", "Long", QString(3000, 'x'));
    // A 3000-character value reads back cut to 2047 characters.
    EXPECT_EQ(ReadIniString(file, "Main", "Long", "def").size(), 2047);
    WriteIniString(dir.file("no/such/folder/x.ini"), "A", "B", "C"); // ignored
    // A write whose folder does not exist fails without error, and reading the same path still
    // gives the default.
    EXPECT_EQ(ReadIniString(dir.file("no/such/folder/x.ini"), "A", "B", "def"), "def");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's alone";

    // A link in the file's place is neither read nor written through (it is replaced), a pipe
    // is not waited on.
    const QString target = dir.file("target.ini");
    qlytest::writeFileBytes(target, "[Main]\nKey=target\n");
    const QString linked = dir.file("linked.ini");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_EQ(ReadIniString(linked, "Main", "Key", "def"), "def");
    WriteIniString(linked, "Main", "Key", "written");
    EXPECT_EQ(qlytest::readFileBytes(target), QByteArray("[Main]\nKey=target\n"));
    // Reading back "written" while target.ini kept its content shows the write replaced the link
    // itself.
    EXPECT_EQ(ReadIniString(linked, "Main", "Key", "def"), "written");
    const QString pipe = dir.file("pipe.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(ReadIniString(pipe, "Main", "Key", "def"), "def");
}

TEST(SivrelSupport, ProcessFacts)
{
    int local = 0;
    const uintptr_t top = CurrentStackTop();
    EXPECT_GT(top, reinterpret_cast<uintptr_t>(&local));
    // The stack top lies above a local of this frame and within 64 MiB of it (64 << 20 bytes).
    EXPECT_LT(top - reinterpret_cast<uintptr_t>(&local), uintptr_t(64) << 20);
    EXPECT_EQ(DebuggerPresent(), false) << "run under a debugger?";
    // The folder is taken as TMPDIR gives it, with no fallback visible to this check.
    EXPECT_EQ(TempFolder(), qEnvironmentVariable("TMPDIR"));
    EXPECT_EQ(DialogCharset(), 0);
    EXPECT_TRUE(SivrelThisModuleFileName().endsWith("/test_excreport")) << SivrelThisModuleFileName().toStdString();
}

TEST(SivrelSupport, FunctionsListFindsTheContainingExport)
{
    TSivrelFunctionsList list;
    // Added out of address order, so SortByAddress must run before Find.
    for (auto [name, address, size] : {std::tuple{"c", 0x300, 0x10}, {"a", 0x100, 0x20}, {"b", 0x200, 0}})
        list.Add(TSivrelFunctionInfo{name, uintptr_t(address), size});
    list.SortByAddress();
    const struct {
        uintptr_t address;
        const char* name;
    } cases[] = {{0xFF, nullptr}, {0x100, "a"}, {0x120, "a"}, {0x121, nullptr}, {0x200, "b"}, {0x201, nullptr},
                 {0x310, "c"}, {0x311, nullptr}};
    for (const auto& c : cases) {
        const TSivrelFunctionInfo* f = list.Find(c.address);
        EXPECT_EQ(f ? f->Name : QString(), c.name ? QString(c.name) : QString()) << std::hex << c.address;
    }
}
