/*
 * Checks, without a real fault, how the capture code classifies exceptions. IsKindOfByName matches
 * a captured exception_ptr against a class name, searching up its bases. IsReportable turns down
 * the abort family and a null pointer. SivrelFaultException turns a described signal into an
 * exception derived from EExternal, whose class, message and address the tables compare. The shop
 * types give a second namespace with a derived abort class, Both has two unrelated bases, and
 * Thrown turns any value into an exception_ptr so every case fits in a table.
 */
#include "excreport/SivrelCapture.h"
#include <gtest/gtest.h>
#include <csignal>
#include <stdexcept>
#include <unistd.h>

using namespace excreport;

namespace shop {
// Kept outside excreport, so that a name with the right namespace, the wrong one or none can each
// be tried against it.
struct EAbort : std::exception {};
struct ESilentStop : EAbort {};
} // namespace shop

namespace {

// A base that is not a std::exception, so Both shows that every base of a class with two bases is
// searched, not only the std::exception line.
struct Marker {
    virtual ~Marker() = default;
};
struct Both : std::runtime_error, Marker {
    Both() : std::runtime_error("both") {}
};

// Throwing the value and catching it with catch (...) gives an exception_ptr whose dynamic type is
// exactly T, as a real throw would.
template <typename T>
std::exception_ptr Thrown(T value)
{
    try {
        throw value;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

TEST(SivrelCapture, ClassesMatchByNameUpTheirBases)
{
    // The cases show that matching ignores surrounding spaces and letter case, accepts "shop::"
    // but not another namespace, needs the whole name ("Abort" fails), matches a non-class type
    // such as int by its name, and never matches an empty name or a null pointer.
    const struct {
        std::exception_ptr error;
        const char* name;
        bool kindOf;
    } cases[] = {
        {Thrown(shop::ESilentStop()), "EAbort", true},
        {Thrown(shop::ESilentStop()), "  eabort ", true},
        {Thrown(shop::ESilentStop()), "shop::EAbort", true},
        {Thrown(shop::ESilentStop()), "other::EAbort", false},
        {Thrown(shop::ESilentStop()), "std::exception", true},
        {Thrown(shop::ESilentStop()), "Abort", false},
        {Thrown(Both()), "Marker", true},
        {Thrown(Both()), "exception", true},
        {Thrown(Both()), "std::logic_error", false},
        {Thrown(EAccessViolation("x", 0)), "EExternal", true},
        {Thrown(EAccessViolation("x", 0)), "excreport::ESivrelError", true},
        {Thrown(42), "int", true},
        {Thrown(42), "", false},
        {nullptr, "EAbort", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsKindOfByName(c.error, c.name), c.kindOf) << c.name;

    // A class derived from EAbort is not reportable, and neither is null; any other thrown value,
    // even an int, is.
    EXPECT_FALSE(IsReportable(Thrown(shop::ESilentStop())));
    EXPECT_FALSE(IsReportable(nullptr));
    EXPECT_TRUE(IsReportable(Thrown(std::runtime_error("x"))));
    EXPECT_TRUE(IsReportable(Thrown(42)));
    // The name given is the most derived class with its namespace, not the base that matched.
    EXPECT_EQ(SivrelClassName(*SivrelExceptionType(Thrown(shop::ESilentStop()))), "shop::ESilentStop");
}

TEST(SivrelCapture, FaultsBecomeExternalExceptions)
{
    // Every exception built below must carry this as its ExceptionAddress. The messages print it
    // as 16 uppercase hex digits, and so 0x10 becomes 0000000000000010.
    const uintptr_t rip = 0x55d0c0ffee12;
    const struct {
        TSivrelFault fault;
        const char* cls;
        const char* message;
    } cases[] = {
        {{SIGSEGV, SEGV_MAPERR, rip, 0x10, 4, false}, "EAccessViolation",
         "Access violation at address 000055D0C0FFEE12. Read of address 0000000000000010."},
        {{SIGSEGV, SEGV_ACCERR, rip, 0x7f0000001000, 6, false}, "EAccessViolation",
         "Access violation at address 000055D0C0FFEE12. Write of address 00007F0000001000."},
        {{SIGBUS, BUS_ADRERR, rip, 0x20, 4, false}, "EAccessViolation",
         "Access violation at address 000055D0C0FFEE12. Read of address 0000000000000020."},
        {{SIGSEGV, SEGV_MAPERR, rip, 0x7ffd00000ff8, 6, true}, "EStackOverflow", "Stack overflow."},
        {{SIGFPE, FPE_INTDIV, rip, 0, 0, false}, "EDivByZero", "Division by zero."},
        {{SIGFPE, FPE_INTOVF, rip, 0, 0, false}, "EMathError", "Integer overflow."},
        {{SIGFPE, FPE_FLTINV, rip, 0, 0, false}, "EMathError", "Invalid floating point operation."},
        {{SIGILL, ILL_ILLOPC, rip, 0, 0, false}, "EIllegalInstruction",
         "Illegal instruction at address 000055D0C0FFEE12."},
        // abort() sends SIGABRT with the program's own process id; another process's is told as sent.
        {{SIGABRT, SI_TKILL, rip, 0, 0, false, int(getpid())}, "EProcessAbort", "Abnormal program termination."},
        {{SIGABRT, SI_USER, rip, 0, 0, false, 4711}, "EExternal", "Signal SIGABRT (6) sent by another process (PID 4711)."},
        {{SIGABRT, SI_TKILL, rip, 0, 0, false, 4711}, "EExternal", "Signal SIGABRT (6) sent by another process (PID 4711)."},
        // The kernel's own SIGSEGV (a general protection fault) is a fault of the code; it tells
        // no address, so none is named.
        {{SIGSEGV, SI_KERNEL, rip, 0, 4, false}, "EAccessViolation",
         "Access violation at address 000055D0C0FFEE12. General protection fault (the address accessed is not known)."},
        // Sent signals: si_addr is the sender's pid and uid, the error code an old one's.
        {{SIGSEGV, SI_USER, rip, 0x3e800001267, 6, true, 4711}, "EExternal",
         "Signal SIGSEGV (11) sent by another process (PID 4711)."},
        {{SIGBUS, SI_TKILL, rip, 0, 4, false, 4711}, "EExternal", "Signal SIGBUS (7) sent by another process (PID 4711)."},
        {{SIGFPE, SI_QUEUE, rip, 0, 0, false, 4711}, "EExternal", "Signal SIGFPE (8) sent by another process (PID 4711)."},
        {{SIGILL, SI_USER, rip, 0, 0, false, int(getpid())}, "EExternal", "Signal SIGILL (4) sent by this process."},
        {{SIGSEGV, SI_TIMER, rip, 0, 0, false}, "EExternal", "Signal SIGSEGV (11) sent to the process."},
    };
    // Each fault must give the named class (with the excreport:: prefix) and also be an EExternal.
    // It is then rethrown to read its message and address. In the table, error code 4 gives "Read"
    // and 6 gives "Write". A sent signal's code (SI_USER, SI_TKILL, SI_QUEUE) decides the class
    // before the stack flag: the sixth case with true gives EStackOverflow, but the SI_USER case
    // with true still gives EExternal.
    for (const auto& c : cases) {
        const std::exception_ptr e = SivrelFaultException(c.fault);
        EXPECT_TRUE(IsKindOfByName(e, c.cls)) << c.message;
        EXPECT_EQ(SivrelClassName(*SivrelExceptionType(e)).toStdString(), std::string("excreport::") + c.cls) << c.message;
        EXPECT_TRUE(IsKindOfByName(e, "EExternal")) << c.message;
        try {
            std::rethrow_exception(e);
        } catch (const EExternal& x) {
            EXPECT_EQ(x.Message(), c.message);
            EXPECT_EQ(x.ExceptionAddress(), rip);
        }
    }
}
