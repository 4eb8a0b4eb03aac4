#pragma once
// The report pipeline: one report at a time, from the faulting module's options to the outputs
// (dialog, log, mail), with the reporter's internal error and warning channel and the final
// termination. The outputs are reached through TSivrelReportOutputs.
#include "excreport/SivrelLists.h"
#include "excreport/SivrelModules.h"
#include <QString>
#include <array>
#include <atomic>
#include <optional>
#include <exception>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <ctime>
#include <vector>

namespace excreport {

enum TSivrelLogErrorCode : int {
    eeNone = 0,
    eeShowError = 1,
    eeLogError = 2,
    eeEmailMAPIError = 3,
    eeEmailShellError = 4,
    eeEmailSMTPError = 5,
};
QString SivrelLogErrorCodeName(TSivrelLogErrorCode code);

// The values that travel with one exception to the pipeline.
struct TExceptNotifyParams {
    uintptr_t StackTop = 0;     // upper end of the faulting thread's stack, or 0
    uintptr_t StackStart = 0;   // where a stack scan starts, or 0
    pid_t ThreadId = 0;         // the thread the report is about
    QString FocusClass;
    QString FocusText;
    // The GUI thread cannot serve the report's windows: it crashed, or it is frozen.
    bool GuiThreadHeld = false;
    // The return addresses collected at the fault (raise hook, signal handler, freeze snapshot).
    std::vector<uintptr_t> Frames;
    // The registers at the fault (a signal, the raise of an exception, the frozen window thread):
    // RAX, RDI, RBX, RSI, RCX, RSP, RDX, RIP.
    std::optional<std::array<uint64_t, 8>> Registers;
    // The 16 stack words from that RSP, copied at the fault where the stack changes afterwards
    // (an exception's stack unwinds, a frozen thread runs on); otherwise read at the report.
    std::optional<std::array<uint64_t, 16>> StackWords;
    // The stack from StackStart up, copied at the fault for a thread that runs on (a frozen
    // window thread whose stack the unwinder could not walk): a stack scan reads this copy, not
    // the stack as it is by the time of the report.
    std::vector<uint64_t> StackCopy;
};

// The report's outputs. The pipeline calls them on its own thread; a failure is an exception.
class TSivrelReportOutputs {
public:
    virtual ~TSivrelReportOutputs() = default;
    // A custom message instead of a report (caption: text 0 of the options).
    virtual void ShowCustomMessage(const QString& caption, const QString& message) = 0;
    // Builds the report texts from this report's own exception, address and parameters (never
    // from the shared report state, which another report may be filling) and gives the whole
    // report text.
    virtual QString BuildTexts(std::exception_ptr exception, uintptr_t address, const TExceptNotifyParams& params) = 0;
    // The report equals one already in the log.
    virtual bool IsDuplicate() = 0;
    virtual void CaptureScreen() = 0;
    virtual void ReleaseScreen() = 0;
    // The short message of the exception (for a web page and the dialog's first line).
    virtual QString MessageText() = 0;
    // No window can be shown: the report goes to the standard output.
    virtual bool IsConsole() = 0;
    // A program that answers web requests (CGI).
    virtual bool IsWebApplication() = 0;
    // The report dialog; the user's terminate or restart choice sets TerminateRequested.
    virtual void ShowReportDialog() = 0;
    virtual void ShowConsoleReport() = 0;
    // The error page of a web request: the intro with the report text, or (whole off) with the
    // bare message.
    virtual void ShowWebReport(bool whole) = 0;
    virtual void ShowRequestDialog() = 0;
    virtual void SaveScreenshot() = 0;
    virtual void DeleteScreenshot() = 0;
    // The log step; the pipeline runs it before the report is shown, so that a report is kept
    // even when the program is ended while its dialog is open.
    virtual void WriteLog() = 0;
    // After the request dialog: the report's entry in the log gets the user's words.
    virtual void CompleteLog() {}
    // Without a log, the answers of the request dialog are only added to the texts.
    virtual void AppendRequestSection() = 0;
    virtual void CopyToClipboard() = 0;
    virtual void SendReport() = 0;
};
// The outputs in use (not owned); without any the pipeline only runs the listeners.
void SivrelSetReportOutputs(TSivrelReportOutputs* outputs);
TSivrelReportOutputs* SivrelReportOutputs();

// The process-wide values of the report in progress.
struct TSivrelReportState {
    bool Handled = true;
    bool Execute = true;
    bool Retry = false;
    bool SendSwitch = false;
    bool ScreenshotSwitch = false;
    bool CopySwitch = false;
    bool Duplicate = false;
    bool TerminateRequested = false;
    int ReportsThisRun = 0;
    TSivrelLogErrorCode LastWarningCode = eeNone;
    QString LastWarning;
    uintptr_t LastReportedAddress = 0;
    std::exception_ptr Exception;        // the exception being reported
    uintptr_t ExceptionAddress = 0;
    TExceptNotifyParams Params;          // the values gathered at the fault (focus, thread, stack)
    TSivrelModuleOptionsEx WorkingOptions{QString(), false};
    std::unique_ptr<TSivrelStackList> CallStack;
    TSivrelExceptionRecord Record;       // published to the listeners while the report runs
};
TSivrelReportState& SivrelReport();

// The thread records of the program's threads (their creators' frames follow a worker's stack).
TSivrelThreadsList& SivrelThreads();

// Grows with every step of a report: a fatal-signal handler waiting for its report gives up only
// when this stands still and no window of the reporter is open.
extern std::atomic<uint64_t> SivrelReportProgress;
// The number of the reporter's windows open now (its own or a helper process's).
extern std::atomic<int> SivrelWindowsOpen;
// Counts a window of the reporter as open for its lifetime, for the process and for the thread
// that runs it.
struct TSivrelWindowOpen {
    TSivrelWindowOpen();
    ~TSivrelWindowOpen();
    TSivrelWindowOpen(const TSivrelWindowOpen&) = delete;
    TSivrelWindowOpen& operator=(const TSivrelWindowOpen&) = delete;
};
// Marks the calling thread as held in a fatal-signal handler (SivrelThreadHeld): the windows it
// runs can no longer be answered. Safe in a signal handler.
void SivrelHoldThisThread();
// The reporter's windows a user can answer now: open, and not run by a held thread.
int SivrelLiveWindows();

enum TSivrelOutputMode : int { omDialog = 0, omConsole = 1, omWeb = 2 };
// The output a report takes for the kind the caller asks for: 0 automatic (the web page in a web
// application, the console in a console program, else the dialog), 1 from an application's
// handler (the console in a console program, else the dialog), 2 from a web framework's handler
// (the web page); any other kind the dialog.
TSivrelOutputMode SelectOutputMode(uint8_t requested, bool webApplication, bool console);

// Produces one report; True when the caller shall run its own handling. Mode: the kind of output
// asked for (SelectOutputMode).
bool ReportException(std::exception_ptr object, uintptr_t address, const TExceptNotifyParams& params, uint8_t mode);

// "[ERROR] - Section: <section> - Address: <16 hex digits> - Message: "<message>"" on stderr for
// the exception in flight (not for an "EAbort").
void InternalError(const QString& section);
// Notes the warning and writes "[WARNING] - Code: <name> - Address: ... - Message: "..."" on stderr.
void InternalWarning(TSivrelLogErrorCode code, const QString& message);
// For the exception in flight: "[<word>] <message>", or "General '<word>' error.".
void WarnFromException(TSivrelLogErrorCode code, const QString& word);
void ClearWarning();
// SendMode is not smNone, the report is no duplicate, and the send switch is on or ShowDialog off.
bool ShouldSend();

// ---------------------------------------------------------------- reports in flight and the end

// Reports raised and not finished yet: waiting for the report lock, in progress, or queued behind
// the one in progress (a fatal signal's from its handler on). After a fatal signal, and after
// Terminate or Restart, the process ends only when none is left.
void SivrelReportRaised();
// One report less; the number left.
int SivrelReportFinished();
int SivrelPendingReports();
// Reports that a thread held in a fatal signal's handler waits for: they get no further than they
// are (logged, their window shown) and no longer hold the end of the process up.
void SivrelGiveUpReports(int count);
int SivrelReportsGivenUp();
// The user chose Terminate or Restart in a report: the process ends once no report is left, with
// a restart when any report asked for one.
void SivrelRequestEnd(bool restart);
bool SivrelEndRequested();
// Ends the process as requested (RestartOrTerminate). Only the first thread to get here does; any
// other waits for the end.
[[noreturn]] void SivrelEndNow();

// How long the reports may stand still (no step taken, no window of theirs open) before a wait
// for them gives up.
constexpr int64_t SivrelGiveUpMs = 30000;
// A monotonic clock in milliseconds (safe in a signal handler).
inline int64_t SivrelMonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
// Runs tick (which pauses a little) while the condition holds and the reports make progress, or
// a user can answer one of their windows; false when it gave up after SivrelGiveUpMs without
// either. Safe in a signal handler when condition and tick are.
template <typename Condition, typename Tick>
bool SivrelWaitWhileReportsProgress(Condition condition, Tick tick)
{
    uint64_t progress = SivrelReportProgress.load();
    int64_t still = SivrelMonotonicMs();
    while (condition()) {
        tick();
        const uint64_t now = SivrelReportProgress.load();
        if (now != progress || SivrelLiveWindows() > 0) {
            progress = now;
            still = SivrelMonotonicMs();
        } else if (SivrelMonotonicMs() - still >= SivrelGiveUpMs) {
            return false;
        }
    }
    return true;
}
// The same with pauses of 100 ms.
template <typename Condition>
bool SivrelWaitWhileReportsProgress(Condition condition)
{
    return SivrelWaitWhileReportsProgress(condition, [] {
        timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    });
}

// The steps of a report that run under a guard (SivrelRunStep): a fatal signal inside one of them
// skips that step only. Their sections, in the order a report takes them.
struct TSivrelGuardedStep {
    const char* Section;
    const char* Name;
};
inline constexpr TSivrelGuardedStep SivrelGuardedSteps[] = {
    {"704", "duplicate test"},
    {"706", "screen picture"},
    {"15", "log"},
    {"14", "screenshot file"},
    {"1510", "request into the log"},
    {"1520", "clipboard copy"},
    {"16", "mail"},
};

// The arguments and folder a restart uses (noted at the activation).
// Reports raised and not yet kept (their text in no log and not on stderr): one that has to wait
// behind another report gets a short text at once (the report's items, its CPU state and its
// return addresses) that goes to stderr there and then; the program's end writes the texts of all
// still waiting into the log (or the stand-in). The id is 0 for none.
QString SivrelShortReportText(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params);
int SivrelNoteReportWaiting(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params);
// A report noted elsewhere until now (a fatal signal's note) becomes one of the reports in flight:
// under the same lock as the program's end takes them, the claim takes it from where it was noted.
// The id, or -1 when the claim failed (the end has kept the report already).
int SivrelTakeOverReport(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params,
                         const std::function<bool()>& claim);
// "A report waits behind another one" and what is known of it on stderr, for a report taken over.
void SivrelWriteReportWaiting(int id);
// The report with that id was logged, kept on stderr, or is over.
void SivrelReportKept(int id);
// The report has not been kept by the program's end (always true for the id 0).
bool SivrelReportStillWaiting(int id);
// The report being made now: the log step claims it before it writes it.
void SivrelSetReportInProgress(int id);
// The one claim of the report being made: true when it is this report's to keep (it was not kept
// by the program's end meanwhile); from then on the end leaves it alone.
bool SivrelClaimReportInProgress();
// At the program's end: the texts of every report still waiting (also the fatal signals' whose
// report has not begun) go into the log or the stand-in, else stay on stderr only. Once per report:
// a report taken here is not written by its own pipeline any more, and one whose pipeline has
// claimed it is not taken here.
void SivrelKeepReportsInFlight();

void SivrelNoteStartValues();
QStringList SivrelStartArguments();
QString SivrelStartDirectory();
// Starts the program again (Restart) with the noted arguments in the noted folder, in a process
// group of its own and without our descriptors above 2; then ends this process with exit code 1.
[[noreturn]] void RestartOrTerminate(bool restart);

} // namespace excreport
