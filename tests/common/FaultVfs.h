#pragma once
// A file layer under SQLite for tests of what the program does when its disk or its database
// fails, the way SQLite tests itself: registered over the default layer, it passes every call on
// to it and fails the chosen one.
//
//   qlytest::FaultVfs::Install();                           // before the connections are opened
//   qlytest::FaultVfs::Arm(FaultOp::Write, 3, SQLITE_FULL); // the 3rd write from now fails, and
//                                                           // every write after it (a full disk
//                                                           // stays full) until Disarm()
//
// Counting without a fault (Arm with nth = 0, or after Reset) tells how many writes an action
// makes, so a table of cases can place the fault at the first, a middle and the last of them.
// Only calls of the thread that armed the layer count (a checkpoint the program runs on a thread
// of its own neither counts nor fails; ArmInEveryThread counts them all), only files with a name (the database, its journal and
// log), and with SetPathPrefix only those whose name begins with it.
//
// Operations: Write (xWrite), Sync (xSync), Lock (taking a write lock: xLock at RESERVED or
// above, or the write-ahead log's write lock), Open (xOpen of a named file). An Open fault with
// SQLITE_READONLY opens the file read-only instead of failing, as a file without write permission
// is opened.
#include <sqlite3.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace qlytest {

enum class FaultOp { Write = 0, Sync = 1, Lock = 2, Open = 3 };

class FaultVfs {
public:
    // Registers the layer as the default one (once).
    static void Install()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            sqlite3_initialize();
            State& s = state();
            s.real = sqlite3_vfs_find(nullptr);
            s.vfs = *s.real;
            s.vfs.zName = "qly-fault";
            s.vfs.szOsFile = int(sizeof(File)) + s.real->szOsFile;
            s.vfs.pAppData = nullptr;
            s.vfs.xOpen = &Open;
            sqlite3_vfs_register(&s.vfs, 1);
        });
    }
    // Fails the nth call of `op` counted from now with `code` (0: only counts); sticky: every
    // later call of it fails too.
    static void Arm(FaultOp op, int nth, int code, bool sticky = true)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        for (auto& c : s.counts)
            c = 0;
        s.op = op;
        s.nth = nth;
        s.code = code;
        s.sticky = sticky;
        s.failures = 0;
        s.thread = std::this_thread::get_id();
        s.everyThread = false;
    }
    // The same for the calls of every thread (a connection the program uses on a thread of its
    // own, as the sent marks' writer).
    static void ArmInEveryThread(FaultOp op, int nth, int code, bool sticky = true)
    {
        Arm(op, nth, code, sticky);
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.everyThread = true;
    }
    static void Disarm() { Arm(FaultOp::Write, 0, 0); }
    // Counts from zero again, no fault.
    static void Reset() { Disarm(); }
    static int Count(FaultOp op)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        return s.counts[int(op)];
    }
    // How many calls failed since Arm.
    static int Failures()
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        return s.failures;
    }
    static void SetPathPrefix(const std::string& prefix)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.prefix = prefix;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real; // follows this struct in the same allocation
        const char* name;   // SQLite keeps it until the file is closed; null for temporary files
    };
    struct State {
        sqlite3_vfs* real = nullptr;
        sqlite3_vfs vfs{};
        sqlite3_io_methods methods{};
        std::mutex mutex;
        int counts[4] = {0, 0, 0, 0};
        FaultOp op = FaultOp::Write;
        int nth = 0;
        int code = 0;
        bool sticky = true;
        int failures = 0;
        std::string prefix;
        std::thread::id thread;
        bool everyThread = false;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    // Counts a call; the code it is to fail with, or SQLITE_OK.
    static int Hit(FaultOp op)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.everyThread && std::this_thread::get_id() != s.thread)
            return SQLITE_OK;
        const int n = ++s.counts[int(op)];
        if (s.code == 0 || s.nth <= 0 || op != s.op)
            return SQLITE_OK;
        if (n == s.nth || (s.sticky && n > s.nth)) {
            ++s.failures;
            return s.code;
        }
        return SQLITE_OK;
    }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static bool Counted(sqlite3_file* f) { return Matches(reinterpret_cast<File*>(f)->name); }
    static bool Matches(const char* name)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        return name && std::strncmp(name, s.prefix.c_str(), s.prefix.size()) == 0;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        State& s = state();
        File* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->base.pMethods = nullptr;
        f->name = name;
        if (Matches(name)) {
            const int rc = Hit(FaultOp::Open);
            if (rc == SQLITE_READONLY) {
                flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            } else if (rc != SQLITE_OK) {
                return rc;
            }
        }
        const int rc = s.real->xOpen(s.real, name, f->real, flags, outFlags);
        if (f->real->pMethods) {
            InitMethods(f->real->pMethods);
            f->base.pMethods = &s.methods;
        }
        return rc;
    }
    static void InitMethods(const sqlite3_io_methods* real)
    {
        State& s = state();
        static std::once_flag once;
        std::call_once(once, [&] {
            sqlite3_io_methods& m = s.methods;
            m.iVersion = real->iVersion;
            m.xClose = [](sqlite3_file* f) {
                sqlite3_file* r = Real(f);
                const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
                return rc;
            };
            m.xRead = [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
                return Real(f)->pMethods->xRead(Real(f), buf, amount, offset);
            };
            m.xWrite = [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
                if (Counted(f))
                    if (const int rc = Hit(FaultOp::Write))
                        return rc;
                return Real(f)->pMethods->xWrite(Real(f), buf, amount, offset);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); };
            m.xSync = [](sqlite3_file* f, int flags) {
                if (Counted(f))
                    if (const int rc = Hit(FaultOp::Sync))
                        return rc;
                return Real(f)->pMethods->xSync(Real(f), flags);
            };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); };
            m.xLock = [](sqlite3_file* f, int level) {
                if (Counted(f) && level >= SQLITE_LOCK_RESERVED)
                    if (const int rc = Hit(FaultOp::Lock))
                        return rc;
                return Real(f)->pMethods->xLock(Real(f), level);
            };
            m.xUnlock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); };
            m.xFileControl = [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); };
            m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
            if (real->iVersion >= 2) {
                m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
                };
                m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                    // offset 0 of the write-ahead log's locks is its write lock
                    if (Counted(f) && offset == 0 && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE))
                        if (const int rc = Hit(FaultOp::Lock))
                            return rc;
                    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
                };
                m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
                m.xShmUnmap = [](sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); };
            }
            if (real->iVersion >= 3) {
                m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                    return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
                };
                m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* p) {
                    return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
                };
            }
        });
    }
};

} // namespace qlytest
