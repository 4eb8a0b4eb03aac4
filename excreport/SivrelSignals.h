#pragma once
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) become reports: the handler notes the
// registers and frames into memory made before the fault, hands the fault to the reporter's fault
// thread and waits for the report; then the signal takes its default course (exit status and core
// dump stay the system's).
#include "excreport/SivrelReport.h"
#include <cstdint>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace excreport {

// Installs the handlers (keeping the previous ones) and starts the fault thread.
void SivrelInstallSignalHandlers();
// Puts the previous handlers back and ends the fault thread.
void SivrelRemoveSignalHandlers();
// Gives the calling thread its alternate signal stack (64 KB, with its fault note), so that a
// stack overflow can still be reported. The thread keeps it until it ends.
void SivrelPrepareThreadForFaults();
// The thread that builds the reports of fatal signals on behalf of the threads they hit.
bool SivrelIsFaultThread();
// The short texts of the fatal signals whose report the fault thread has not begun (it is still
// busy with an earlier one).
QStringList SivrelUnreadFaultReports();

// Runs one step of a report (the log, the screen picture, ...) on the calling thread. A fatal
// signal inside it abandons that step only: the line "[ERROR] - Section: <section> - A fatal
// signal (<n>) inside this step of the report; the step was skipped." goes to stderr and the
// result is false; the report goes on. What the step held stays held (its memory, its files).
// Exceptions pass through. Only for steps that run no event loop: a fault of the program's own
// code while such a loop runs must end the program with its own report. With the variable
// QLY_SIVREL_FAULT_STEP naming the section (tests), the step meets a SIGSEGV at its start.
// The section is one of SivrelGuardedSteps; any other does not compile, so that list names every
// guarded step.
struct TSivrelStepSection {
    consteval TSivrelStepSection(const char* section) : Section(Listed(section)) {}
    const char* Section;

private:
    static consteval const char* Listed(const char* section)
    {
        for (const TSivrelGuardedStep& step : SivrelGuardedSteps)
            if (std::string_view(step.Section) == section)
                return step.Section;
        throw "a guarded step that SivrelGuardedSteps does not list";
    }
};
bool SivrelRunStep(TSivrelStepSection section, const std::function<void()>& step);

} // namespace excreport
