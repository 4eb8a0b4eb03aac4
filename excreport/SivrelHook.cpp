/*
 * Redirects code pointers in the running process and puts them back. It handles three kinds: plain
 * procedure variables (detours), the import slots of loaded ELF modules (JUMP_SLOT and GLOB_DAT
 * relocations found through each module's dynamic section), and entries of method tables. Each
 * change is recorded with the value it replaced, so that undoing it can restore that value. Detour
 * and import records share one re-entrant lock, while table entries have their own. Writes to
 * import slots and table entries go through SivrelWriteSlot, which briefly makes a non-writable
 * page writable. SivrelUnhookAll undoes everything, newest first, from a destructor at priority
 * 101.
 */
#include "excreport/SivrelHook.h"
#include "excreport/SivrelSupport.h"
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace excreport {

// Raised when there is nothing to hook: a null slot, a slot holding 0, or an import whose current
// address is 0.
EProcNull::EProcNull(const QString& name)
    : EHookError(QStringLiteral("Cannot hook a null procedure (\"%1\").").arg(name))
{
}

// Raised by RedirectImports when no slot of the module was changed and the caller did not ask for
// silence.
EHookingError::EHookingError(const QString& name)
    : EHookError(QStringLiteral("Cannot hook the procedure \"%1\".").arg(name))
{
}

namespace {

// A loaded module as dl_iterate_phdr reports it: the load bias added to each segment's p_vaddr,
// its path (empty for the main program) and its program headers, which stay owned by the loader.
struct Module {
    uintptr_t base = 0;
    const char* name = "";
    const ElfW(Phdr)* phdr = nullptr;
    int phnum = 0;
};

// The loaded module with this base, or the one whose segments hold the address.
bool FindModule(uintptr_t base, uintptr_t address, Module& out)
{
    struct Search {
        uintptr_t base, address;
        Module* out;
        bool found;
    } s{base, address, &out, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // With address 0 the module is chosen by its base alone; otherwise a PT_LOAD segment
            // must hold the address.
            bool match = s->address == 0 && info->dlpi_addr == s->base;
            for (int i = 0; !match && s->address && i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                // Subtracting before comparing avoids overflowing base + vaddr + memsz; e.g. with
                // base 0x400000 and a segment at 0x1000 of size 0x200, 0x401100 matches and
                // 0x401200 does not.
                match = ph.p_type == PT_LOAD && s->address >= info->dlpi_addr + ph.p_vaddr
                        && s->address - (info->dlpi_addr + ph.p_vaddr) < ph.p_memsz;
            }
            if (!match)
                return 0;
            *s->out = Module{info->dlpi_addr, info->dlpi_name ? info->dlpi_name : "", info->dlpi_phdr, info->dlpi_phnum};
            s->found = true;
            // Returning 1 stops dl_iterate_phdr at the first match.
            return 1;
        },
        &s);
    return s.found;
}

// Only PT_LOAD segments count, so an address covered only by a PT_GNU_RELRO or PT_DYNAMIC header
// is judged by the load segment around it.
bool InSegments(const Module& m, uintptr_t address)
{
    for (int i = 0; i < m.phnum; ++i) {
        const ElfW(Phdr)& ph = m.phdr[i];
        if (ph.p_type == PT_LOAD && address >= m.base + ph.p_vaddr && address - (m.base + ph.p_vaddr) < ph.p_memsz)
            return true;
    }
    return false;
}

// The records are made on first use and never freed: hooks are placed by the reporter's
// constructor before this file's dynamic initialisation, and undone by the loader's destructors
// after the program's static objects are gone.
std::recursive_mutex& HookLock() // guards detours, imports and every write
{
    // Re-entrant because SivrelUnhookAll calls UnhookProcedure and SivrelWriteSlot while already
    // holding it, and RedirectInModule writes slots under it.
    static std::recursive_mutex& lock = *new std::recursive_mutex;
    return lock;
}

// replacement is kept so that unhooking can tell whether other code has changed the slot since the
// hook.
struct DetourRecord {
    uintptr_t* slot;
    uintptr_t previous, replacement;
};
std::vector<DetourRecord>& Detours()
{
    static auto& list = *new std::vector<DetourRecord>;
    return list;
}

// module is the base used to find the module again when undoing, so a slot of a module no longer
// loaded is skipped.
struct ImportRecord {
    uintptr_t module, slot, previous, replacement;
};
std::vector<ImportRecord>& Imports()
{
    static auto& list = *new std::vector<ImportRecord>;
    return list;
}

// The table entries, with a lock of their own.
class THookedMethodsList {
public:
    // previous is what the entry held before this hook; hooking one entry several times leaves
    // several entries, newest last.
    struct Entry {
        uintptr_t table, previous;
        int index;
    };
    std::mutex lock;
    std::vector<Entry> entries;
};
THookedMethodsList& Methods()
{
    static auto& list = *new THookedMethodsList;
    return list;
}

} // namespace

// Writes one pointer at slot, which must be aligned and lie in a PT_LOAD segment of a loaded
// module. The protection comes from that segment's flags, or is read-only when a PT_GNU_RELRO
// segment also covers the slot. A writable slot is written directly; otherwise the page is made
// writable for the write and then given back that protection. False when the slot is unaligned,
// outside every module, or mprotect fails.
bool SivrelWriteSlot(uintptr_t slot, uintptr_t value)
{
    Module m;
    // Alignment keeps the value within one page, so one mprotect suffices; with 8-byte pointers
    // 0x601008 passes and 0x60100c fails.
    if (slot % sizeof(uintptr_t) != 0 || !FindModule(0, slot, m))
        return false;
    int prot = 0;
    bool relro = false;
    for (int i = 0; i < m.phnum; ++i) {
        const ElfW(Phdr)& ph = m.phdr[i];
        const bool inside = slot >= m.base + ph.p_vaddr && slot - (m.base + ph.p_vaddr) < ph.p_memsz;
        if (!inside)
            continue;
        if (ph.p_type == PT_LOAD)
            prot = (ph.p_flags & PF_R ? PROT_READ : 0) | (ph.p_flags & PF_W ? PROT_WRITE : 0)
                   | (ph.p_flags & PF_X ? PROT_EXEC : 0);
        else if (ph.p_type == PT_GNU_RELRO)
            relro = true;
    }
    if (relro)
        prot = PROT_READ; // made read-only by the loader after relocation
    std::lock_guard lock(HookLock());
    if (prot & PROT_WRITE) {
        *reinterpret_cast<volatile uintptr_t*>(slot) = value;
        return true;
    }
    // With 4096-byte pages, slot 0x601ff8 gives page 0x601000; a length of 1 makes mprotect act on
    // that whole page.
    const uintptr_t page = slot & ~(uintptr_t(sysconf(_SC_PAGESIZE)) - 1);
    if (mprotect(reinterpret_cast<void*>(page), 1, prot | PROT_READ | PROT_WRITE) != 0)
        return false;
    *reinterpret_cast<volatile uintptr_t*>(slot) = value;
    // The page gets back the protection derived from the headers, not one read from the kernel.
    mprotect(reinterpret_cast<void*>(page), 1, prot);
    return true;
}

// Saves the variable's value, records the change and writes the replacement, returning the
// previous value. The write is direct, without SivrelWriteSlot, so the variable must already be
// writable.
uintptr_t HookProcedure(uintptr_t* slot, uintptr_t replacement, const QString& name)
{
    std::lock_guard lock(HookLock());
    if (!slot || *slot == 0)
        throw EProcNull(name);
    const uintptr_t previous = *slot;
    Detours().push_back({slot, previous, replacement});
    *slot = replacement;
    return previous;
}

// Undoes the newest detour of slot. The previous value goes back only while the slot still holds
// that detour's replacement, so a later change by other code is kept; the record is dropped either
// way. A slot without a record is left alone.
void UnhookProcedure(uintptr_t* slot)
{
    std::lock_guard lock(HookLock());
    for (auto it = Detours().rbegin(); it != Detours().rend(); ++it)
        if (it->slot == slot) {
            if (*slot == it->replacement)
                *slot = it->previous;
            // std::next(it).base() is the forward iterator of the same element.
            Detours().erase(std::next(it).base());
            return;
        }
}

// Bases of the modules whose imports may be redirected, in the loader's order: the main program
// and every named module except the vdso, the C library and the dynamic loader, matched by
// file-name prefix.
std::vector<uintptr_t> SivrelRedirectableModules()
{
    std::vector<uintptr_t> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            const char* file = std::strrchr(name, '/');
            file = file ? file + 1 : name;
            if (std::strncmp(file, "linux-vdso", 10) == 0 || std::strncmp(file, "libc.so", 7) == 0
                || std::strncmp(file, "ld-linux", 8) == 0)
                return 0;
            // The main program comes first without a name; other nameless entries are the vdso.
            auto* list = static_cast<std::vector<uintptr_t>*>(data);
            if (*name || list->empty())
                list->push_back(info->dlpi_addr);
            return 0;
        },
        &out);
    return out;
}

namespace {

// Calls visit(slot address, symbol name, relocation type) for each JUMP_SLOT and GLOB_DAT slot
// of a loaded module, from its dynamic section in memory.
template <class Visit>
void ForEachImportSlot(const Module& m, Visit&& visit)
{
    // A module without a PT_DYNAMIC segment has no slots to visit.
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < m.phnum; ++i)
        if (m.phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(m.base + m.phdr[i].p_vaddr);
    if (!dynamic)
        return;
    uintptr_t jmprel = 0, rela = 0, symtab = 0, strtab = 0;
    size_t pltrelsz = 0, relasz = 0, strsz = 0;
    // The dynamic section, the tables and the slots lie in the module's loaded segments, which are
    // readable: checking the bounds is enough (no system call per entry).
    const auto inside = [&](uintptr_t address, size_t size) {
        // The first and the last byte of the range must both lie in loaded segments.
        return InSegments(m, address) && InSegments(m, address + size - 1);
    };
    // The walk ends at DT_NULL, or where the next entry would leave the loaded segments.
    for (const ElfW(Dyn)* d = dynamic; inside(reinterpret_cast<uintptr_t>(d), sizeof *d) && d->d_tag != DT_NULL; ++d) {
        // The loader turns most of these into addresses; add the base where it did not.
        const uintptr_t v = d->d_un.d_ptr < m.base ? d->d_un.d_ptr + m.base : d->d_un.d_ptr;
        // For example, with base 0x7f0000000000 an unrelocated 0x3000 becomes 0x7f0000003000,
        // while a value at or above the base stays; for a module loaded at base 0 nothing is
        // added.
        switch (d->d_tag) {
        case DT_JMPREL: jmprel = v; break;
        case DT_PLTRELSZ: pltrelsz = d->d_un.d_val; break;
        case DT_RELA: rela = v; break;
        case DT_RELASZ: relasz = d->d_un.d_val; break;
        case DT_SYMTAB: symtab = v; break;
        case DT_STRTAB: strtab = v; break;
        case DT_STRSZ: strsz = d->d_un.d_val; break;
        default: break;
        }
    }
    // Without a symbol table and a string table no slot can be named, so none is visited.
    if (!symtab || !strtab)
        return;
    // The size is in bytes: a 240-byte table holds ten 24-byte entries. Only relocations naming a
    // symbol (index not 0) are visited, and only when the symbol, its name offset and the slot are
    // in bounds.
    const auto scan = [&](uintptr_t table, size_t size) {
        if (!table || size == 0 || !inside(table, size))
            return;
        const auto* r = reinterpret_cast<const ElfW(Rela)*>(table);
        for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
            const uint32_t type = ELF64_R_TYPE(r[i].r_info), sym = ELF64_R_SYM(r[i].r_info);
            if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) || sym == 0)
                continue;
            const auto* s = reinterpret_cast<const ElfW(Sym)*>(symtab) + sym;
            if (!inside(reinterpret_cast<uintptr_t>(s), sizeof *s) || !strsz || s->st_name >= strsz)
                continue;
            // r_offset is relative to the module's load bias.
            const uintptr_t slot = m.base + r[i].r_offset;
            if (inside(slot, sizeof(uintptr_t)))
                visit(slot, reinterpret_cast<const char*>(strtab + s->st_name), type);
        }
    };
    // PLT call slots first, then the RELA table, which holds the GLOB_DAT slots.
    scan(jmprel, pltrelsz);
    scan(rela, relasz);
}

// Every redirection in one pass over the module's slots; true when a slot changed.
bool RedirectInModule(uintptr_t module, TSivrelImportRedirect* redirects, size_t count, bool noRecord)
{
    // An unknown base changes nothing.
    Module m;
    if (!FindModule(module, 0, m))
        return false;
    bool changed = false;
    std::lock_guard lock(HookLock());
    ForEachImportSlot(m, [&](uintptr_t slot, const char* symbol, uint32_t type) {
        for (size_t i = 0; i < count; ++i) {
            TSivrelImportRedirect& r = redirects[i];
            // Redirects with Previous 0 are skipped; comparing the first character spares a full
            // strcmp for most names.
            if (r.Previous == 0 || symbol[0] != r.FunctionName[0] || std::strcmp(symbol, r.FunctionName) != 0)
                continue;
            const uintptr_t value = *reinterpret_cast<const volatile uintptr_t*>(slot);
            // A call slot that was never bound still leads to the module's own lazy-binding stub.
            const bool lazy = type == R_X86_64_JUMP_SLOT && value != r.Previous && InSegments(m, value);
            if (value != r.Previous && !lazy)
                continue;
            // A slot that cannot be written is skipped without stopping the other redirects.
            if (!SivrelWriteSlot(slot, r.Replacement))
                continue;
            // Changed stays set across modules, as HookImports passes the same array to each one.
            r.Changed = changed = true;
            // With noRecord the change is not undone by SivrelUnhookAll.
            if (!noRecord)
                Imports().push_back({module, slot, value, r.Replacement});
        }
    });
    return changed;
}

} // namespace

// The symbol names point into the module's string table, so they stay valid only while the module
// is loaded.
std::vector<TSivrelImportSlot> SivrelImportSlots(uintptr_t module)
{
    std::vector<TSivrelImportSlot> out;
    Module m;
    if (FindModule(module, 0, m))
        ForEachImportSlot(m, [&](uintptr_t slot, const char* symbol, uint32_t type) { out.push_back({slot, symbol, type}); });
    return out;
}

// Redirects functionName in one module from previous to replacement. Returns previous when a slot
// changed; otherwise it throws EHookingError, or returns 0 when silent. A previous of 0 throws
// EProcNull even when silent.
uintptr_t RedirectImports(uintptr_t module, uintptr_t previous, uintptr_t replacement, bool noRecord, bool silent,
                          const char* functionName, const QString& name)
{
    if (!previous)
        throw EProcNull(name);
    TSivrelImportRedirect redirect{functionName, previous, replacement};
    if (RedirectInModule(module, &redirect, 1, noRecord))
        return previous;
    if (!silent)
        throw EHookingError(name);
    return 0;
}

// True when any slot in any module changed; each redirect's Changed tells which ones took effect.
bool HookImports(const std::vector<uintptr_t>& modules, std::vector<TSivrelImportRedirect>& redirects)
{
    bool any = false;
    for (uintptr_t module : modules)
        any = RedirectInModule(module, redirects.data(), redirects.size(), false) || any;
    return any;
}

// The current address is looked up in the whole process when dllName is empty, else in that
// library if it is already loaded (RTLD_NOLOAD loads nothing). It stays 0 when the library is
// absent or lacks the symbol, and RedirectImports then throws EProcNull.
bool HookImport(const std::vector<uintptr_t>& modules, const char* dllName, bool silent, uintptr_t& previous,
                uintptr_t replacement, const char* functionName)
{
    previous = 0;
    if (!dllName || !*dllName) {
        previous = reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, functionName));
    } else if (void* library = dlopen(dllName, RTLD_LAZY | RTLD_NOLOAD)) {
        previous = reinterpret_cast<uintptr_t>(dlsym(library, functionName));
        // dlclose balances the reference taken by dlopen; the library stays loaded because it
        // already was.
        dlclose(library);
    }
    // The name for error messages; e.g. libm.so.6 and cos give "libm.so.6.cos".
    const QString name = dllName && *dllName ? QString::fromUtf8(dllName) + u'.' + QString::fromUtf8(functionName)
                                             : QString::fromUtf8(functionName);
    bool any = false;
    // When silent is false, the first module without a matching slot throws, and the modules after
    // it are not tried.
    for (uintptr_t module : modules)
        if (RedirectImports(module, previous, replacement, false, silent, functionName, name))
            any = true;
    return any;
}

// Returns the entry's former value, or 0 when the entry cannot be read or written. An entry
// already holding replacement is not hooked again: the previous value of its earliest record is
// returned, or 0 when there is none.
uintptr_t HookMethod(uintptr_t table, int index, uintptr_t replacement)
{
    // With 8-byte pointers, index 3 of a table at 0x5000 is the entry at 0x5018.
    const uintptr_t entry = table + uintptr_t(index) * sizeof(uintptr_t);
    uintptr_t current = 0;
    if (!ReadMemory(entry, &current, sizeof current))
        return 0;
    std::lock_guard lock(Methods().lock);
    if (current == replacement) {
        for (const auto& e : Methods().entries)
            if (e.table == table && e.index == index)
                return e.previous;
        return 0;
    }
    if (!SivrelWriteSlot(entry, replacement))
        return 0;
    Methods().entries.push_back({table, current, index});
    return current;
}

bool UnhookMethod(uintptr_t table, int index)
{
    std::lock_guard lock(Methods().lock);
    // The entry's last hook is undone: the entry gets what it held before that hook, and the
    // records of earlier hooks stay for their own undoing.
    auto& entries = Methods().entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->table == table && it->index == index) {
            SivrelWriteSlot(table + uintptr_t(index) * sizeof(uintptr_t), it->previous);
            entries.erase(std::next(it).base());
            return true;
        }
    return false;
}

// Detours, recorded import changes and table hooks are each undone newest first, and their records
// emptied. An import slot is restored only while its module is still loaded at the recorded base,
// the slot is in its segments and the slot still holds the replacement.
void SivrelUnhookAll()
{
    {
        std::lock_guard lock(HookLock());
        // UnhookProcedure erases the record it finds, which here is the last one, so this loop
        // ends.
        while (!Detours().empty())
            UnhookProcedure(Detours().back().slot);
        // Last change first, so a slot changed twice ends with its first value.
        for (auto it = Imports().rbegin(); it != Imports().rend(); ++it) {
            Module m;
            uintptr_t value = 0;
            if (FindModule(it->module, 0, m) && InSegments(m, it->slot) && ReadMemory(it->slot, &value, sizeof value)
                && value == it->replacement)
                SivrelWriteSlot(it->slot, it->previous);
        }
        Imports().clear();
    }
    // The table lock is taken only after the detour lock is released, so this function never holds
    // both.
    std::lock_guard lock(Methods().lock);
    // Newest first, so an entry hooked twice ends with the value it held before its first hook.
    for (auto it = Methods().entries.rbegin(); it != Methods().entries.rend(); ++it)
        SivrelWriteSlot(it->table + uintptr_t(it->index) * sizeof(uintptr_t), it->previous);
    Methods().entries.clear();
}

namespace {

// The engine's finalization runs after the reporter's deactivation (priority 102).
__attribute__((destructor(101))) void SivrelHookFinalization()
{
    SivrelUnhookAll();
}

} // namespace

} // namespace excreport
