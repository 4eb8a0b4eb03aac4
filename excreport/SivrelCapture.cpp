/*
 * Turns the plain values a fatal-signal handler records into typed exception objects with readable
 * messages, and tests an exception's class by name by walking the C++ ABI type_info graph.
 * SivrelFaultException first separates signals sent by kill, tgkill or sigqueue from faults the
 * processor raised, then picks a class from the signal and its si_code. SivrelClassName demangles
 * a type's name, and NameMatches and KindOf compare it and its bases' names against a wanted one.
 * IsReportable builds on these to leave out EAbort objects.
 */
#include "excreport/SivrelCapture.h"
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <cstring>
#include <unistd.h>

namespace excreport {

namespace {

// Zero-padded to 16 uppercase digits: 0x401a2f becomes "0000000000401A2F".
QString Hex16(uintptr_t value)
{
    return QStringLiteral("%1").arg(static_cast<qulonglong>(value), 16, 16, QLatin1Char('0')).toUpper();
}

// A fatal signal that was sent, not raised by the processor: who sent it. The address si_addr
// would hold is the sender's process and user id, and the page-fault error code is an old one.
QString SentSignalText(const TSivrelFault& f)
{
    // sigabbrev_np gives the name without its "SIG" prefix, or null for a number it does not know;
    // the bare number then stands in the name's place.
    const char* abbreviation = sigabbrev_np(f.Signal);
    const QString name = abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation) : QString::number(f.Signal);
    const QString signal = QStringLiteral("Signal %1 (%2)").arg(name).arg(f.Signal);
    switch (f.Code) {
    case SI_USER:
    case SI_TKILL:
    case SI_QUEUE:
        // Only these codes carry the si_pid that SenderPid holds, so only these compare it with
        // our own id.
        if (f.SenderPid == getpid())
            return signal + QStringLiteral(" sent by this process.");
        return signal + QStringLiteral(" sent by another process (PID %1).").arg(f.SenderPid);
    // Other non-positive codes leave no sender that the handler records.
    default:
        return signal + QStringLiteral(" sent to the process.");
    }
}

} // namespace

std::exception_ptr SivrelFaultException(const TSivrelFault& f)
{
    // SIGABRT is always sent: abort() raises it with the program's own process id. One that
    // another process sent is told as sent.
    if (f.Code <= 0 && (f.Signal != SIGABRT || f.SenderPid != getpid()))
        return std::make_exception_ptr(EExternal(SentSignalText(f), f.Address));
    // From here si_code is positive (the processor raised it), or it is a SIGABRT this process
    // sent itself.
    switch (f.Signal) {
    case SIGSEGV:
    case SIGBUS:
        // Tested before the general access violation, so a fault in the guard area is reported as
        // an overflow.
        if (f.InStackGuard)
            return std::make_exception_ptr(EStackOverflow(QStringLiteral("Stack overflow."), f.Address));
        // A general-protection fault (an address no process can have, a privileged instruction):
        // the kernel tells no address, and si_addr's zero is none.
        if (f.Code == SI_KERNEL)
            return std::make_exception_ptr(EAccessViolation(
                QStringLiteral("Access violation at address %1. General protection fault (the address accessed is not known).")
                    .arg(Hex16(f.Address)),
                f.Address));
        // Bit 1 of the error code marks a write: a code of 6 gives "Write", 4 gives "Read".
        return std::make_exception_ptr(EAccessViolation(
            QStringLiteral("Access violation at address %1. %2 of address %3.")
                .arg(Hex16(f.Address), (f.PageFaultError & 2) ? QStringLiteral("Write") : QStringLiteral("Read"),
                     Hex16(f.DataAddress)),
            f.Address));
    case SIGFPE:
        // Every FPE code not listed here, such as an invalid operation or an inexact result, takes
        // the default message.
        switch (f.Code) {
        case FPE_INTDIV:
        case FPE_FLTDIV:
            return std::make_exception_ptr(EDivByZero(QStringLiteral("Division by zero."), f.Address));
        case FPE_INTOVF:
            return std::make_exception_ptr(EMathError(QStringLiteral("Integer overflow."), f.Address));
        case FPE_FLTOVF:
            return std::make_exception_ptr(EMathError(QStringLiteral("Floating point overflow."), f.Address));
        case FPE_FLTUND:
            return std::make_exception_ptr(EMathError(QStringLiteral("Floating point underflow."), f.Address));
        default:
            return std::make_exception_ptr(EMathError(QStringLiteral("Invalid floating point operation."), f.Address));
        }
    case SIGILL:
        return std::make_exception_ptr(EIllegalInstruction(
            QStringLiteral("Illegal instruction at address %1.").arg(Hex16(f.Address)), f.Address));
    case SIGABRT:
        return std::make_exception_ptr(EProcessAbort(QStringLiteral("Abnormal program termination."), f.Address));
    // Any signal not listed here, SIGTRAP for one, is reported by its number.
    default:
        return std::make_exception_ptr(
            EExternal(QStringLiteral("External exception %1 at address %2.").arg(f.Signal).arg(Hex16(f.Address)),
                      f.Address));
    }
}

const std::type_info* SivrelExceptionType(const std::exception_ptr& error)
{
    // __cxa_exception_type is a libstdc++ member of exception_ptr; an empty pointer gives nullptr.
    return error ? error.__cxa_exception_type() : nullptr;
}

QString SivrelClassName(const std::type_info& type)
{
    int status = 0;
    // The demangled name is malloc'ed, hence std::free; on failure it is null (freeing null does
    // nothing) and the mangled name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

namespace {

bool NameMatches(const std::type_info& type, const QString& wanted)
{
    const QString name = SivrelClassName(type);
    // Case-insensitive whole-name match: "DB::eabort" matches "db::EAbort".
    if (name.compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    // A qualified wanted name must match the whole name.
    if (wanted.contains(QStringLiteral("::")))
        return false;
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    // "ns::db::EAbort" gives the last part "EAbort".
    return colons >= 0 && QStringView(name).mid(colons + 2).compare(wanted, Qt::CaseInsensitive) == 0;
}

bool KindOf(const std::type_info* type, const QString& wanted, int depth)
{
    // The depth cap bounds the recursion through base classes.
    if (!type || depth > 64)
        return false;
    if (NameMatches(*type, wanted))
        return true;
    // Single-base classes use __si_class_type_info and classes with several or virtual bases use
    // __vmi_class_type_info; other type_infos have no bases and end the search.
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return KindOf(single->__base_type, wanted, depth + 1);
    if (const auto* multi = dynamic_cast<const abi::__vmi_class_type_info*>(type))
        for (unsigned i = 0; i < multi->__base_count; ++i)
            if (KindOf(multi->__base_info[i].__base_type, wanted, depth + 1))
                return true;
    return false;
}

} // namespace

bool IsKindOfByName(const std::type_info* type, const QString& className)
{
    const QString wanted = className.trimmed();
    // A blank or whitespace-only name matches nothing.
    return !wanted.isEmpty() && KindOf(type, wanted, 0);
}

bool IsReportable(const std::exception_ptr& error)
{
    // An empty exception_ptr has no type and is not reportable.
    return SivrelExceptionType(error) && !IsKindOfByName(error, QStringLiteral("EAbort"));
}

} // namespace excreport
