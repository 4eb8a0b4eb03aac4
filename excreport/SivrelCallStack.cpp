/*
 * Finds return addresses on a stack: each 8-byte-aligned word in the range is tested as a return
 * address by checking whether the bytes before it decode as an x86-64 call ending exactly there,
 * and direct calls also report their callee, followed through a PLT stub. A second scan keeps the
 * words that fall inside an executable segment of any loaded module. The list classes below look
 * up thread records from the newest end, hide repeated stack entries and find the function
 * containing an address by binary search over a list sorted by SortByAddress.
 */
#include "excreport/SivrelCallStack.h"
#include "excreport/SivrelLists.h"
#include "excreport/SivrelSupport.h"
#include <algorithm>
#include <cstring>
#include <link.h>
#include <unistd.h>

namespace excreport {

namespace {

bool IsRex(uint8_t b)
{
    // On x86-64 the REX prefixes are the bytes 0x40 through 0x4F.
    return b >= 0x40 && b <= 0x4F;
}

// A PLT entry (optionally endbr64, optionally a bnd prefix, then jmp *disp32(%rip)) leads to the
// value of its GOT slot; anything else stays where it is.
uintptr_t ResolvePlt(uintptr_t target)
{
    // Eleven bytes cover the longest form: four for endbr64, one bnd prefix and the six-byte jmp.
    uint8_t code[11];
    if (!ReadMemory(target, code, sizeof code))
        return target;
    size_t i = 0;
    if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA)
        i = 4;
    if (code[i] == 0xF2)
        ++i;
    if (code[i] != 0xFF || code[i + 1] != 0x25)
        return target;
    int32_t disp;
    std::memcpy(&disp, code + i + 2, 4);
    // The disp32 is relative to the end of the jmp; with endbr64 and bnd, i is 5 and the jmp ends
    // at target + 11.
    const uintptr_t slot = target + i + 6 + static_cast<intptr_t>(disp);
    uintptr_t value = 0;
    // An unreadable or zero GOT slot leaves the stub's own address.
    return ReadMemory(slot, &value, sizeof value) && value ? value : target;
}

struct CodeRange {
    uintptr_t low = 0, high = 0;
};

// The executable segments of every loaded module, from the program headers the loader keeps.
int AddCodeRanges(dl_phdr_info* info, size_t, void* data)
{
    auto& ranges = *static_cast<std::vector<CodeRange>*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X) && h.p_memsz > 0) {
            // dlpi_addr is the module's load bias, added to the segment's virtual address.
            const uintptr_t low = info->dlpi_addr + h.p_vaddr;
            ranges.push_back({low, low + h.p_memsz});
        }
    }
    // Returning 0 makes dl_iterate_phdr go on to the next module.
    return 0;
}

} // namespace

// Returns where a call ending exactly at v starts, or 0 when none of the forms fits the seven
// bytes before v.
uintptr_t SivrelCallBefore(uintptr_t v, uintptr_t* target)
{
    if (target)
        *target = 0;
    // Below 8 the subtraction of 7 would come too close to wrapping.
    if (v < 8)
        return 0;
    const uintptr_t r = v - 7;
    uint8_t c[7];
    if (!ReadMemory(r, c, 7))
        return 0;
    // A form found at position p may carry a REX prefix in the byte before it.
    auto at = [&](int p) -> uintptr_t { return p > 0 && IsRex(c[p - 1]) ? r + p - 1 : r + p; };

    // call rel32 is five bytes, so it starts at c[2]; its callee is v + disp, e.g. v 0x1000 and
    // disp 0x20 give 0x1020.
    if (c[2] == 0xE8) {
        int32_t disp;
        std::memcpy(&disp, c + 3, 4);
        const uintptr_t called = ResolvePlt(v + static_cast<intptr_t>(disp));
        uint8_t first;
        // A callee is only reported when it is readable and does not itself start with another
        // call rel32.
        if (target && IsReadable(called, 5) && ReadMemory(called, &first, 1) && first != 0xE8)
            *target = called;
        return r + 2;
    }
    // Two-byte call through a register.
    if (c[5] == 0xFF && c[6] >= 0xD0 && c[6] <= 0xD7)
        return at(5);
    // call [reg] without displacement; the rsp and rbp encodings are left out because they need a
    // SIB byte or a displacement.
    if (c[5] == 0xFF && ((c[6] >= 0x10 && c[6] <= 0x13) || c[6] == 0x16 || c[6] == 0x17))
        return at(5);
    // call [reg+disp8], three bytes, again without the rsp encoding.
    if (c[4] == 0xFF && ((c[5] >= 0x50 && c[5] <= 0x53) || (c[5] >= 0x55 && c[5] <= 0x57)))
        return at(4);
    // call [reg+disp32], six bytes.
    if (c[1] == 0xFF && ((c[2] >= 0x90 && c[2] <= 0x93) || (c[2] >= 0x95 && c[2] <= 0x97)))
        return at(1);
    // call [rsp] needs the SIB byte 0x24.
    if (c[4] == 0xFF && c[5] == 0x14 && c[6] == 0x24)
        return at(4);
    if (c[3] == 0xFF && c[4] == 0x54 && c[5] == 0x24)
        return at(3);
    // Seven bytes fill the whole window, so no REX prefix can be looked for.
    if (c[0] == 0xFF && c[1] == 0x94 && c[2] == 0x24)
        return r;
    if (c[1] == 0xFF && c[2] == 0x15) {
        // RIP-relative: the pointer lies at the end of the instruction + displacement.
        int32_t disp;
        std::memcpy(&disp, c + 3, 4);
        // Accepted only when the pointer the call would read from is readable.
        if (IsReadable(v + static_cast<intptr_t>(disp), 8))
            return at(1);
    }
    return 0;
}

std::vector<TSivrelStackCall> SivrelScanStack(uintptr_t start, uintptr_t end)
{
    std::vector<TSivrelStackCall> calls;
    if (start >= end)
        return calls;
    if (end - start > SivrelMaxStackScan)
        end = start + SivrelMaxStackScan;
    // Rounds up to 8 bytes, e.g. 0x1003 becomes 0x1008.
    start = (start + 7) & ~uintptr_t(7);
    // Readability is tested in blocks of 400 bytes; a slot outside a readable block is skipped.
    constexpr size_t Block = 400;
    uint8_t block[Block];
    for (uintptr_t p = start; p + 8 <= end;) {
        // A multiple of 8, at most 400; the loop condition keeps n at 8 or more.
        const size_t n = std::min<uintptr_t>(Block, end - p) & ~size_t(7);
        if (!ReadMemory(p, block, n)) {
            // Slot by slot over a block that is only partly readable.
            for (size_t i = 0; i < n; i += 8) {
                uintptr_t v;
                if (!ReadMemory(p + i, &v, 8))
                    continue;
                uintptr_t target = 0;
                if (const uintptr_t call = SivrelCallBefore(v, &target))
                    calls.push_back({call, target});
            }
        } else {
            for (size_t i = 0; i < n; i += 8) {
                uintptr_t v;
                std::memcpy(&v, block + i, 8);
                uintptr_t target = 0;
                if (const uintptr_t call = SivrelCallBefore(v, &target))
                    calls.push_back({call, target});
            }
        }
        p += n;
    }
    return calls;
}

std::vector<uintptr_t> SivrelCodeWordsOnStack(uintptr_t start, uintptr_t end, size_t maxWords)
{
    std::vector<uintptr_t> words;
    if (start >= end || maxWords == 0)
        return words;
    if (end - start > SivrelMaxStackScan)
        end = start + SivrelMaxStackScan;
    std::vector<CodeRange> ranges;
    ranges.reserve(256);
    dl_iterate_phdr(&AddCodeRanges, &ranges);
    if (ranges.empty())
        return words;
    std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) { return a.low < b.low; });
    const auto inCode = [&](uintptr_t v) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), v,
                                   [](uintptr_t a, const CodeRange& r) { return a < r.low; });
        // upper_bound yields the first range starting above v, so only the one before it can
        // contain v.
        return it != ranges.begin() && v < std::prev(it)->high;
    };
    constexpr uintptr_t Page = 4096;
    uintptr_t block[Page / sizeof(uintptr_t)];
    for (uintptr_t p = (start + 7) & ~uintptr_t(7); p + 8 <= end && words.size() < maxWords;) {
        // A block never crosses a page: an unreadable page ends the stack there.
        const size_t n = std::min<uintptr_t>(Page - (p & (Page - 1)), end - p) & ~size_t(7);
        if (!ReadMemory(p, block, n))
            break;
        for (size_t i = 0; i < n / 8 && words.size() < maxWords; ++i)
            if (inCode(block[i]))
                words.push_back(block[i]);
        p += n;
    }
    return words;
}

// ------------------------------------------------------------------ lists

TSivrelThreadRecord& TSivrelThreadsList::Add(std::unique_ptr<TSivrelThreadRecord> record)
{
    m_items.push_back(std::move(record));
    return *m_items.back();
}

int TSivrelThreadsList::IndexOfHandle(pthread_t handle) const
{
    // Searching from the end lets the most recently added record win when several match.
    for (int i = Count() - 1; i >= 0; --i)
        if (pthread_equal(m_items[size_t(i)]->ThreadHandle, handle))
            return i;
    return -1;
}

int TSivrelThreadsList::IndexOfObject(const void* threadObject) const
{
    for (int i = Count() - 1; i >= 0; --i)
        if (m_items[size_t(i)]->ThreadObject == threadObject)
            return i;
    return -1;
}

int TSivrelThreadsList::IndexOfId(pid_t threadId) const
{
    for (int i = Count() - 1; i >= 0; --i)
        if (m_items[size_t(i)]->ThreadId == threadId)
            return i;
    return -1;
}

void TSivrelThreadsList::RemoveCurrentThread()
{
    // The lookup runs under m_lock so the list cannot change between finding and deleting.
    std::lock_guard lock(m_lock);
    const int i = IndexOfId(gettid());
    if (i >= 0)
        Delete(i);
}

void TSivrelStackList::HideRepeats()
{
    auto shown = [](const TSivrelDebugInfo& e) { return e.Kind >= 2 && e.Kind <= 4; };
    // The last entry has nothing after it to compare with.
    for (int i = Count() - 2; i >= 0; --i) {
        TSivrelDebugInfo& e = Items(i);
        if (!shown(e))
            continue;
        int seen = 0;
        // Only the next two shown entries of the same module are compared; an equal address hides
        // this earlier one by setting Kind to 0.
        for (int j = i + 1; j < Count() && seen < 2; ++j) {
            const TSivrelDebugInfo& next = Items(j);
            if (!shown(next) || next.Module != e.Module)
                continue;
            ++seen;
            if (next.Address == e.Address) {
                e.Kind = 0;
                break;
            }
        }
    }
}

void TSivrelFunctionsList::SortByAddress()
{
    // Stable, so entries with equal addresses keep their order and Find takes the last of them.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const auto& a, const auto& b) { return a->Address < b->Address; });
}

const TSivrelFunctionInfo* TSivrelFunctionsList::Find(uintptr_t address) const
{
    auto it = std::upper_bound(m_items.begin(), m_items.end(), address,
                               [](uintptr_t a, const auto& f) { return a < f->Address; });
    if (it == m_items.begin())
        return nullptr;
    const TSivrelFunctionInfo& f = **std::prev(it);
    // The end is inclusive and a negative size counts as 0: with Address 0x100 and Size 0x20,
    // 0x120 matches and 0x121 does not.
    return address - f.Address <= static_cast<uintptr_t>(std::max(f.Size, 0)) ? &f : nullptr;
}

} // namespace excreport
