#include "excreport/SivrelRaise.h"
#include "excreport/SivrelCallStack.h"
#include "excreport/SivrelHook.h"
#include "excreport/SivrelSupport.h"
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>

namespace excreport {

namespace {

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

std::atomic<uintptr_t> g_realThrow{0};
std::atomic<bool> g_active{false};

struct Note {
    TSivrelRaiseRecord record;
    void (*destructor)(void*) = nullptr;
};

// Made on first use and never freed: throws may come before this file's dynamic initialisation
// (the reporter's constructor) and objects may be destroyed during the process's exit.
std::mutex& NotesLock()
{
    static std::mutex& lock = *new std::mutex;
    return lock;
}
std::unordered_map<const void*, Note>& Notes()
{
    static auto& notes = *new std::unordered_map<const void*, Note>;
    return notes;
}

void DestroyThrown(void* object)
{
    void (*destructor)(void*) = nullptr;
    {
        std::lock_guard lock(NotesLock());
        const auto it = Notes().find(object);
        if (it != Notes().end()) {
            destructor = it->second.destructor;
            Notes().erase(it);
        }
    }
    if (destructor)
        destructor(object);
}

} // namespace

// The raise hook proper, called by the entry below with the registers the entry saved: RAX, RDI,
// RBX, RSI, RCX, the raising code's RSP, RDX, the return address, RBP.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void SivrelThrowWithRegisters(
    void* object, std::type_info* type, void (*destructor)(void*), const uint64_t* saved)
{
    const auto real = reinterpret_cast<ThrowFunction>(g_realThrow.load(std::memory_order_relaxed));
    if (g_active.load(std::memory_order_relaxed)) {
        const int savedErrno = errno; // the program's last error survives the note
        Note note;
        note.destructor = destructor;
        const uintptr_t ret = static_cast<uintptr_t>(saved[7]);
        void* frames[SivrelMaxRaiseFrames + 2];
        const int n = backtrace(frames, SivrelMaxRaiseFrames + 2);
        // The first frames are this hook and its entry: keep the frames from the raise on.
        int first = 0;
        while (first < n && reinterpret_cast<uintptr_t>(frames[first]) != ret)
            ++first;
        if (first == n)
            first = n > 2 ? 2 : 0;
        note.record.ReturnAddress = ret;
        note.record.ThreadId = gettid();
        note.record.Frames.assign(reinterpret_cast<uintptr_t*>(frames) + first, reinterpret_cast<uintptr_t*>(frames) + n);
        for (size_t i = 0; i < 7; ++i)
            note.record.Registers[i] = saved[i];
        std::array<uint64_t, 16> words;
        if (ReadMemory(static_cast<uintptr_t>(saved[5]), words.data(), sizeof words))
            note.record.StackWords = words;
        {
            std::lock_guard lock(NotesLock());
            Notes().insert_or_assign(object, std::move(note));
        }
        destructor = &DestroyThrown;
        errno = savedErrno;
    }
    real(object, type, destructor);
    __builtin_unreachable();
}

// The entry the raising code calls in place of __cxa_throw: it saves the registers as they stand
// at the call (the compiled hook would have changed some of them before its first line), then
// calls the hook with them. Unwinding passes through it by its frame description.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void SivrelThrowEntry(void*, std::type_info*, void (*)(void*));
asm(R"(
    .text
    .p2align 4
    .hidden SivrelThrowEntry
    .type SivrelThrowEntry, @function
SivrelThrowEntry:
    .cfi_startproc
    subq $88, %rsp
    .cfi_adjust_cfa_offset 88
    movq %rax, 0(%rsp)
    movq %rdi, 8(%rsp)
    movq %rbx, 16(%rsp)
    movq %rsi, 24(%rsp)
    movq %rcx, 32(%rsp)
    leaq 96(%rsp), %rax
    movq %rax, 40(%rsp)
    movq %rdx, 48(%rsp)
    movq 88(%rsp), %rax
    movq %rax, 56(%rsp)
    movq %rbp, 64(%rsp)
    movq %rsp, %rcx
    call SivrelThrowWithRegisters
    ud2
    .cfi_endproc
    .size SivrelThrowEntry, .-SivrelThrowEntry
)");

namespace {

// The thrown object an exception_ptr holds (libstdc++ keeps it as its only member).
const void* ThrownObject(const std::exception_ptr& error)
{
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, static_cast<const void*>(&error), sizeof object);
    return object;
}

} // namespace

TSivrelImportRedirect SivrelRaiseRedirect()
{
    // The C library opens the unwinder's library at its first backtrace: done here, so no raise has
    // to. A depth of 0 opens it without walking the stack, which would read unwind tables of the
    // modules on the way, pages nothing else needs at this point.
    static const bool warm = [] {
        void* frames[1];
        return backtrace(frames, 0) >= 0;
    }();
    (void)warm;
    // The real function is known before the first slot leads to the hook.
    if (!g_realThrow.load())
        g_realThrow.store(reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "__cxa_throw")));
    return {"__cxa_throw", g_realThrow.load(), reinterpret_cast<uintptr_t>(&SivrelThrowEntry)};
}

bool SivrelHookRaise(const std::vector<uintptr_t>& modules)
{
    std::vector<TSivrelImportRedirect> redirects{SivrelRaiseRedirect()};
    return HookImports(modules, redirects);
}

void SivrelSetRaiseActive(bool on)
{
    g_active.store(on);
}

bool SivrelRaiseActive()
{
    return g_active.load();
}

std::optional<TSivrelRaiseRecord> SivrelRaiseRecord(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    std::lock_guard lock(NotesLock());
    const auto it = Notes().find(ThrownObject(error));
    if (it == Notes().end())
        return std::nullopt;
    return it->second.record;
}

uintptr_t SivrelRaiseAddress(const TSivrelRaiseRecord& record)
{
    const uintptr_t call = SivrelCallBefore(record.ReturnAddress);
    return call ? call : record.ReturnAddress - 1;
}

int SivrelRaiseRecordCount()
{
    std::lock_guard lock(NotesLock());
    return static_cast<int>(Notes().size());
}

} // namespace excreport
