#pragma once
// Finding calls on a raw stack: the fallback when the unwinder could not walk the stack.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace excreport {

// At most this many bytes of stack are scanned.
constexpr uintptr_t SivrelMaxStackScan = 102400;

// One call found on the stack. When the call is a direct call, Target is the routine it called
// (a PLT entry resolved to its GOT target), else 0.
struct TSivrelStackCall {
    uintptr_t Call = 0;
    uintptr_t Target = 0;
};

// Scans the 8-byte slots of [start, end) (at most SivrelMaxStackScan bytes from start) for values
// that point just behind an x86-64 call instruction; the calls in stack order. Memory that cannot
// be read is skipped, never touched.
std::vector<TSivrelStackCall> SivrelScanStack(uintptr_t start, uintptr_t end);

// The call instruction that ends exactly at ReturnAddress (its start), or 0; Target as above.
uintptr_t SivrelCallBefore(uintptr_t returnAddress, uintptr_t* target = nullptr);

// The 8-byte slots of [start, end) (at most SivrelMaxStackScan bytes from start) whose values
// point into the code of a loaded module, in stack order, at most maxWords of them. Reads the
// stack alone: neither the code nor any unwind table is touched, so it costs no pages of the
// modules; which values are return addresses is for SivrelCallBefore to tell later. The scan
// ends at the first page that cannot be read.
std::vector<uintptr_t> SivrelCodeWordsOnStack(uintptr_t start, uintptr_t end, size_t maxWords);

} // namespace excreport
