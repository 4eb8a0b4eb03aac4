/*
 * Keeps the process-wide state of exception reporting and runs the report pipeline.
 * ReportException takes one exception through the installed outputs in a fixed order: texts and
 * duplicate test, screenshot, log, dialog or console or web page, request dialog, log completion,
 * clipboard, mail and, if asked, the end of the process. Listener hooks run before and after each
 * step and may skip or retry it. Counters of pending and given-up reports decide which report ends
 * the process. A list of waiting reports, guarded by one mutex, lets the end keep those not yet
 * made.
 */
#include "excreport/SivrelReport.h"
#include "excreport/SivrelCapture.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelRaise.h"
#include "excreport/SivrelReportText.h"
#include "excreport/SivrelSignals.h"
#include "excreport/SivrelValues.h"
#include "excreport/SivrelSupport.h"
#include "excreport/SivrelThreads.h"
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <unistd.h>

// The environment passed unchanged to the restarted program by posix_spawn.
extern char** environ;

namespace excreport {

// Bumped at every step ReportException enters, with no ordering against other memory.
std::atomic<uint64_t> SivrelReportProgress{0};
// Number of TSivrelWindowOpen objects alive in all threads together.
std::atomic<int> SivrelWindowsOpen{0};

namespace {

// The same count for this thread only, added to g_frozenWindows when the thread is held.
thread_local int t_windowsOpen = 0;
// Windows of threads held in a fatal-signal handler.
std::atomic<int> g_frozenWindows{0};

} // namespace

TSivrelWindowOpen::TSivrelWindowOpen()
{
    ++t_windowsOpen;
    SivrelWindowsOpen.fetch_add(1);
}

TSivrelWindowOpen::~TSivrelWindowOpen()
{
    --t_windowsOpen;
    SivrelWindowsOpen.fetch_sub(1);
}

// Only the first call per thread adds its open windows to the frozen count; a second call would
// count them twice.
void SivrelHoldThisThread()
{
    const pid_t self = gettid();
    if (SivrelThreadHeld(self))
        return;
    g_frozenWindows.fetch_add(t_windowsOpen);
    SivrelMarkThreadHeld(self);
}

// Example: 3 windows open, 1 of them in a held thread, gives 2.
int SivrelLiveWindows()
{
    return SivrelWindowsOpen.load() - g_frozenWindows.load();
}

namespace {

std::atomic<int> g_pendingReports{0};
std::atomic<int> g_reportsGivenUp{0};
// 0: the process goes on; 1: it ends; 2: it is started again and ends.
std::atomic<int> g_endRequest{0};
std::atomic<bool> g_ending{false};

} // namespace

void SivrelReportRaised()
{
    g_pendingReports.fetch_add(1);
}

int SivrelReportFinished()
{
    // The count after the decrement: with 2 pending this returns 1.
    return g_pendingReports.fetch_sub(1) - 1;
}

int SivrelPendingReports()
{
    return g_pendingReports.load();
}

void SivrelGiveUpReports(int count)
{
    g_reportsGivenUp.fetch_add(count);
}

int SivrelReportsGivenUp()
{
    return g_reportsGivenUp.load();
}

void SivrelRequestEnd(bool restart)
{
    // The request only rises: a restart (2) wins over a plain end (1) whichever came first, and
    // nothing lowers it back to 0.
    const int wanted = restart ? 2 : 1;
    int current = g_endRequest.load();
    // On a failed exchange current is reloaded; the loop stops once the stored value is already at
    // least the wanted one.
    while (current < wanted && !g_endRequest.compare_exchange_weak(current, wanted)) {
    }
}

bool SivrelEndRequested()
{
    return g_endRequest.load() != 0;
}

void SivrelEndNow()
{
    // Only the first caller goes on to end the process; every later caller parks forever so the
    // end runs in one thread.
    if (g_ending.exchange(true)) {
        for (;;)
            pause();
    }
    RestartOrTerminate(g_endRequest.load() == 2);
}

namespace {

std::atomic<TSivrelReportOutputs*> g_outputs{nullptr};
// Noted by the activation, which may run before this file's dynamic initialisation.
QStringList& StartArguments()
{
    static QStringList& list = *new QStringList;
    return list;
}
QString& StartDirectory()
{
    static QString& folder = *new QString;
    return folder;
}

QString Hex16(uintptr_t value)
{
    // Sixteen upper-case hex digits, zero-padded: 0x4011a0 gives "00000000004011A0".
    return QStringLiteral("%1").arg(static_cast<qulonglong>(value), 16, 16, QLatin1Char('0')).toUpper();
}

// The message and raise address of the exception in flight.
void InFlight(QString* message, uintptr_t* address, bool* isException)
{
    const std::exception_ptr error = std::current_exception();
    *address = 0;
    if (const auto note = SivrelRaiseRecord(error))
        *address = SivrelRaiseAddress(*note);
    *isException = false;
    // Rethrown only to read its message; ESivrelError is tried before std::exception, and any
    // other type leaves message untouched and isException false.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ESivrelError& e) {
        *message = e.Message();
        *isException = true;
    } catch (const std::exception& e) {
        *message = QString::fromUtf8(e.what());
        *isException = true;
    } catch (...) {
    }
}

void WriteDebugOutput(const QString& line)
{
    // Written and flushed at once, so the line is on stderr even if the process dies right after.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// A listener may have changed the report: the duplicate test runs again after it.
void AfterListener()
{
    // Only with outputs installed and a record published; Duplicate is then set from the test's
    // new result.
    if (TSivrelReportOutputs* out = SivrelReportOutputs(); out && SivrelPublishedRecord())
        SivrelReport().Duplicate = out->IsDuplicate();
}

void Notify(int action, bool& flag)
{
    // The listener runs in the faulting thread and may change flag; without listeners flag keeps
    // its value.
    if (HasActionNotify()) {
        RunInFaultingThread([&] { FireActionNotify(SivrelReport().Record, action, flag); });
        AfterListener();
    }
}

// An output step with its actions before and after: skipped when a listener clears Execute,
// repeated while a listener asks for a retry after a failure.
void RunAction(int before, int after, TSivrelLogErrorCode code, const QString& word, const std::function<void()>& step)
{
    TSivrelReportState& r = SivrelReport();
    // Execute is reset before each action so a veto from an earlier one does not carry over.
    r.Execute = true;
    ClearWarning();
    Notify(before, r.Execute);
    if (!r.Execute)
        return;
    for (;;) {
        try {
            step();
            // After success Execute is set again before the after-action; what that listener
            // leaves in it is not read here.
            r.Execute = true;
            Notify(after, r.Execute);
            return;
        } catch (...) {
            WarnFromException(code, word);
        }
        // Retry is cleared before asking, so without an error listener a failed step runs exactly
        // once.
        r.Retry = false;
        if (HasActionErrorNotify()) {
            RunInFaultingThread([&] { FireActionErrorNotify(r.Record, after, r.Retry); });
            AfterListener();
        }
        if (!r.Retry)
            return;
    }
}

} // namespace

QString SivrelLogErrorCodeName(TSivrelLogErrorCode code)
{
    static const char* const names[] = {"eeNone", "eeShowError", "eeLogError", "eeEmailMAPIError", "eeEmailShellError",
                                        "eeEmailSMTPError"};
    // names is indexed by the code's value, so its order must match the enum with eeNone at index
    // 0; codes outside the range print as a number.
    return code >= eeNone && code <= eeEmailSMTPError ? QString::fromLatin1(names[code]) : QString::number(code);
}

void SivrelSetReportOutputs(TSivrelReportOutputs* outputs)
{
    g_outputs.store(outputs);
}

TSivrelReportOutputs* SivrelReportOutputs()
{
    return g_outputs.load();
}

TSivrelReportState& SivrelReport()
{
    // Made on first use and never freed, like the other state objects here.
    static TSivrelReportState& state = *new TSivrelReportState;
    return state;
}

TSivrelThreadsList& SivrelThreads()
{
    // Never freed: threads may end during the process's exit.
    static TSivrelThreadsList& list = *new TSivrelThreadsList;
    return list;
}

void InternalError(const QString& section)
{
    // An EAbort exception is left out of the debug output entirely.
    if (IsKindOfByName(std::current_exception(), QStringLiteral("EAbort")))
        return;
    QString message;
    uintptr_t address = 0;
    bool isException = false;
    InFlight(&message, &address, &isException);
    if (!isException)
        message = QStringLiteral("General internal error.");
    // section is the last step ReportException entered, which tells where the pipeline failed.
    WriteDebugOutput(QStringLiteral("[ERROR] - Section: %1 - Address: %2 - Message: \"%3\"")
                         .arg(section, Hex16(address), message));
}

void InternalWarning(TSivrelLogErrorCode code, const QString& message)
{
    TSivrelReportState& r = SivrelReport();
    r.LastWarningCode = code;
    r.LastWarning = message;
    QString ignored;
    uintptr_t address = 0;
    bool isException = false;
    InFlight(&ignored, &address, &isException);
    // Falls back to the reported exception's address when the exception in flight has no raise
    // note.
    WriteDebugOutput(QStringLiteral("[WARNING] - Code: %1 - Address: %2 - Message: \"%3\"")
                         .arg(SivrelLogErrorCodeName(code), Hex16(address ? address : r.ExceptionAddress), message));
}

void WarnFromException(TSivrelLogErrorCode code, const QString& word)
{
    QString message;
    uintptr_t address = 0;
    bool isException = false;
    InFlight(&message, &address, &isException);
    // Example: word "Log" and message "disk full" give "[Log] disk full"; without an exception it
    // is "General 'Log' error.".
    InternalWarning(code, isException ? QStringLiteral("[%1] %2").arg(word, message)
                                      : QStringLiteral("General '%1' error.").arg(word));
}

void ClearWarning()
{
    SivrelReport().LastWarningCode = eeNone;
    SivrelReport().LastWarning.clear();
}

bool ShouldSend()
{
    const TSivrelReportState& r = SivrelReport();
    // A duplicate is never sent; with the dialog shown, sending also needs SendSwitch, which the
    // dialog or a listener may clear.
    return r.WorkingOptions.SendMode() != smNone && !r.Duplicate
           && (r.SendSwitch || !r.WorkingOptions.ShowDialog());
}

TSivrelOutputMode SelectOutputMode(uint8_t requested, bool webApplication, bool console)
{
    // 0 picks web, then console, then dialog; 1 never picks web; 2 always picks web; any other
    // value picks the dialog.
    switch (requested) {
    case 0:
        return webApplication ? omWeb : console ? omConsole : omDialog;
    case 1:
        return console ? omConsole : omDialog;
    case 2:
        return omWeb;
    default:
        return omDialog;
    }
}

// Returns true when the exception is left to the program: no module list, a listener cleared
// Handled, or a failure before anything was delivered. Returns false when the report was made or a
// custom message replaced it.
bool ReportException(std::exception_ptr object, uintptr_t address, const TExceptNotifyParams& params, uint8_t mode)
{
    TSivrelReportState& r = SivrelReport();
    TSivrelReportOutputs* out = SivrelReportOutputs();
    QString section;
    // section names the current step for InternalError if anything below throws.
    const auto enter = [&](const QString& step) {
        section = step;
        SivrelReportProgress.fetch_add(1, std::memory_order_relaxed);
    };
    enter(QStringLiteral("1"));
    bool result = false;
    // Whether the user saw or the log kept anything of this exception: a pipeline that fails
    // before that leaves the exception to the program's own handling.
    bool delivered = false;
    try {
        TSivrelModulesList* modules = SivrelModules();
        if (!modules)
            return true;
        if (address)
            r.LastReportedAddress = address;
        r.Exception = object;
        r.ExceptionAddress = address;
        r.Params = params;
        modules->DropChangedModules();

        enter(QStringLiteral("101"));
        // Falls back from the faulting module to this module, then to the main module, each time
        // only when the previous one has no debug info.
        TSivrelModuleRef module = address ? modules->ModuleOfAddress(address) : nullptr;
        enter(QStringLiteral("102"));
        if (!module || !module->DebugInfo.Present())
            module = modules->ModuleInfo(SivrelThisModule());
        enter(QStringLiteral("103"));
        if (!module || !module->DebugInfo.Present())
            module = modules->ModuleInfo(SivrelMainModule());
        if (!module)
            throw ESivrelError(QStringLiteral("No module entry for the report."));

        enter(QStringLiteral("104"));
        TSivrelModuleOptionsEx& options = r.WorkingOptions;
        // Options are copied per report, and every switch is reset, so a listener's changes last
        // for this report only.
        options.Assign(module->Options.get());
        options.SetModuleName(module->FileName);
        r.SendSwitch = options.SendMode() != smNone;
        r.ScreenshotSwitch = options.AttachScreenshot();
        r.CopySwitch = false;
        r.Duplicate = false;
        r.TerminateRequested = false;

        enter(QStringLiteral("2"));
        if (options.UseCustomMessages()) {
            const QStringList& classes = options.CustomMessageClasses();
            for (int i = 0; i < classes.size(); ++i) {
                if (!IsKindOfByName(object, classes[i]))
                    continue;
                enter(QStringLiteral("201"));
                // The message at the same index as the first matching class; an empty or missing
                // one shows nothing, and the report ends there without a log.
                const QString message = options.CustomMessages().value(i);
                if (!message.isEmpty() && out)
                    out->ShowCustomMessage(options.GetText(0), message);
                r.Exception = nullptr;
                return false;
            }
        }

        enter(QStringLiteral("3"));
        uintptr_t stackTop = params.StackTop ? params.StackTop : CurrentStackTop();
        uintptr_t stackStart = params.StackStart;
        // A copied stack replaces the live bounds: 32 words give a top 256 bytes above the copy's
        // start.
        if (!params.StackCopy.empty()) {
            stackStart = reinterpret_cast<uintptr_t>(params.StackCopy.data());
            stackTop = stackStart + params.StackCopy.size() * sizeof(uint64_t);
        }

        enter(QStringLiteral("4"));
        r.CallStack = modules->BuildCallStack(address, params.Frames, stackStart, stackTop);
        enter(QStringLiteral("5"));
        {
            TSivrelThreadsList& threads = SivrelThreads();
            // The creator's stack is appended under the threads lock, since the thread list may
            // change while it is read.
            std::lock_guard lock(threads.Mutex());
            enter(QStringLiteral("5010"));
            const int i = threads.IndexOfId(params.ThreadId);
            if (i >= 0 && !threads.Items(i).CreatorWords.empty()) {
                enter(QStringLiteral("502"));
                const auto creator = modules->BuildCreatorStack(threads.Items(i).CreatorWords);
                enter(QStringLiteral("504"));
                for (int j = 0; j < creator->Count(); ++j)
                    r.CallStack->Add(creator->Items(j));
            }
        }

        enter(QStringLiteral("6"));
        // Handled defaults to true; an exception listener may clear it to leave the exception to
        // the program.
        r.Handled = true;
        modules->RefreshModules();
        // Modules loaded since the activation get the raise and thread hooks now.
        SivrelRedirectNewModules();

        enter(QStringLiteral("7"));
        // The record points into r and options, so it stays valid only while they keep these
        // values.
        r.Record = TSivrelExceptionRecord();
        r.Record.CallStack = r.CallStack.get();
        r.Record.ModuleOptions = &options;
        enter(QStringLiteral("701"));
        r.Record.ExceptionAddress = address;
        r.Record.ExceptionObject = object;
        r.Record.ThreadId = static_cast<uint32_t>(params.ThreadId);
        enter(QStringLiteral("702"));
        r.Record.LogText = out ? out->BuildTexts(object, address, params) : QString();
        enter(QStringLiteral("703"));
        r.Record.ModulesList = modules;
        enter(QStringLiteral("704"));
        SivrelPublishRecord(&r.Record);
        // Tested after the record is published, because the duplicate test reads it.
        r.Duplicate = out && out->IsDuplicate();
        enter(QStringLiteral("705"));
        ClearWarning();
        enter(QStringLiteral("706"));
        // Captured before the listeners run and before any dialog opens.
        if (out)
            out->CaptureScreen();
        if (HasExceptionNotify()) {
            RunInFaultingThread([&] { FireExceptionNotify(r.Record, r.Handled); });
            AfterListener();
        }

        enter(QStringLiteral("8"));
        if (!r.Handled) {
            result = true;
        } else {
            enter(QStringLiteral("9"));
            ++r.ReportsThisRun;
            enter(QStringLiteral("10"));
            // The message text is built here; its result is not used in this function.
            if (out)
                out->MessageText();

            // The log comes first: a report whose dialog is open is already kept, also when the
            // program is ended (or ends itself after a fatal signal) before the dialog closes.
            enter(QStringLiteral("15"));
            // The program's end may have kept this report meanwhile (what was known of it while
            // it waited): then it is over, and the end goes on.
            if (!SivrelClaimReportInProgress()) {
                if (out)
                    out->ReleaseScreen();
                r.CallStack.reset();
                r.Exception = nullptr;
                return false;
            }
            // The log comes before the dialog, so a report stays kept even if the process ends
            // while the dialog is open.
            if (options.SaveLog() && out)
                RunAction(2, 3, eeLogError, QStringLiteral("Log"), [&] {
                    out->WriteLog();
                    delivered = true;
                });

            enter(QStringLiteral("11"));
            if (options.ShowDialog()) {
                enter(QStringLiteral("12"));
                r.Execute = true;
                ClearWarning();
                Notify(0, r.Execute);
                if (r.Execute && out) {
                    enter(QStringLiteral("13"));
                    const TSivrelOutputMode output = SelectOutputMode(mode, out->IsWebApplication(), out->IsConsole());
                    // Repeated only when the user chose to terminate in the dialog and a listener
                    // then clears TerminateRequested; console and web reports run once.
                    for (;;) {
                        try {
                            if (output == omConsole)
                                out->ShowConsoleReport();
                            else if (output == omWeb)
                                out->ShowWebReport(true);
                            else
                                out->ShowReportDialog();
                            r.Execute = true;
                            delivered = true;
                        } catch (...) {
                            // Execute false tells the after-dialog listener that the dialog
                            // failed.
                            r.Execute = false;
                            WarnFromException(eeShowError, output == omConsole ? QStringLiteral("Console")
                                                           : output == omWeb   ? QStringLiteral("Web")
                                                                               : QStringLiteral("GUI"));
                        }
                        // A listener may veto the termination the user chose: the dialog comes back.
                        if (!r.TerminateRequested || output != omDialog || !HasActionNotify())
                            break;
                        Notify(6, r.TerminateRequested);
                        if (r.TerminateRequested)
                            break;
                    }
                }
                enter(QStringLiteral("14"));
                Notify(1, r.Execute);
            } else if (out && out->IsWebApplication()) {
                // The web client always gets an error page: the bare message.
                try {
                    out->ShowWebReport(false);
                } catch (...) {
                    WarnFromException(eeShowError, QStringLiteral("Web"));
                }
            }
            if (out) {
                // The screenshot file is saved only when the report will be sent.
                out->ShowRequestDialog();
                if (ShouldSend())
                    out->SaveScreenshot();
                out->ReleaseScreen();
            }

            enter(QStringLiteral("15"));
            // With a log the request section goes in through CompleteLog; without one it is
            // appended on its own.
            if (options.SaveLog()) {
                if (out) {
                    try {
                        out->CompleteLog();
                    } catch (...) {
                        WarnFromException(eeLogError, QStringLiteral("Log"));
                    }
                }
            } else if (out) {
                out->AppendRequestSection();
            }
            if (r.CopySwitch && out) {
                // A failed copy costs neither the mail nor the rest of the report.
                try {
                    out->CopyToClipboard();
                } catch (...) {
                    WarnFromException(eeShowError, QStringLiteral("Clipboard"));
                }
            }

            enter(QStringLiteral("16"));
            if (ShouldSend() && out) {
                const bool client = options.SendMode() == smMailClient;
                RunAction(4, 5, client ? eeEmailShellError : eeEmailSMTPError,
                          client ? QStringLiteral("Mail") : QStringLiteral("SMTP"), [&] { out->SendReport(); });
                // Deleted whether or not the mail went, since RunAction catches every failure of
                // the step.
                out->DeleteScreenshot();
            }
        }

        enter(QStringLiteral("17"));
        r.CallStack.reset();
        enter(QStringLiteral("18"));
        if (r.TerminateRequested) {
            enter(QStringLiteral("19"));
            SivrelRequestEnd(options.TerminateAction() == taRestart);
            // Reports that came meanwhile (waiting for the lock, queued behind this one, a fatal
            // signal's) are made first: the last one to finish ends the process.
            if (SivrelPendingReports() - SivrelReportsGivenUp() <= 1)
                SivrelEndNow();
        }
    } catch (...) {
        InternalError(section);
        // A failure after the log or dialog delivered something still counts as handled.
        if (!delivered)
            result = true;
    }
    r.Exception = nullptr;
    return result;
}

namespace {

struct TWaitingReport {
    int Id = 0;
    QString Text;
};
std::mutex& WaitingMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}
std::vector<TWaitingReport>& Waiting()
{
    static std::vector<TWaitingReport>& list = *new std::vector<TWaitingReport>;
    return list;
}
// Ids start at 1, so 0 always means "no waiting entry".
std::atomic<int> g_nextWaitingId{0};
// Id of the waiting entry the report now running came from; 0 when it had none.
std::atomic<int> g_reportInProgress{0};

} // namespace

QString SivrelShortReportText(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params)
{
    std::shared_ptr<TSivrelModuleOptionsEx> options;
    try {
        // Options may be unavailable here; the text then falls back to three plain lines.
        options = CurrentSivrelLogOptions();
    } catch (...) {
    }
    TSivrelValueSources sources;
    sources.Exception = object;
    sources.Address = address;
    sources.ExceptionTime = std::time(nullptr);
    sources.FocusClass = params.FocusClass;
    sources.FocusText = params.FocusText;
    TSivrelReportInput input;
    input.Items = GatherReportValues(sources);
    input.ExceptionAddress = address;
    // Element 5 of the registers serves as the stack pointer when registers exist, otherwise
    // StackStart.
    input.StackPointer = params.Registers ? uintptr_t((*params.Registers)[5]) : params.StackStart;
    input.Registers = params.Registers;
    input.StackWords = params.StackWords;
    const QString crlf = QStringLiteral("\r\n");
    QString text;
    if (options) {
        text = BuildReportHeader(input, *options);
        // CPU text only when both registers and stack words are known.
        if (params.Registers && params.StackWords)
            text += crlf + BuildCPUText(input, *options);
    } else {
        text = QStringLiteral("Address: %1\r\nClass: %2\r\nMessage: %3\r\n")
                   .arg(Hex16(address), input.Items[7], input.Items[8]);
    }
    text += crlf + QStringLiteral("Thread: %1").arg(params.ThreadId) + crlf + QStringLiteral("Return addresses:");
    for (const uintptr_t frame : params.Frames)
        text += crlf + Hex16(frame) + QStringLiteral(" ") + ModuleNameOfAddress(frame);
    return text;
}

namespace {
// A waiting report's entry: a new id and what is known of the fault so far.
TWaitingReport NewWaitingEntry(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params)
{
    TWaitingReport entry;
    entry.Id = g_nextWaitingId.fetch_add(1) + 1;
    try {
        // If building the full text throws, only the address is kept.
        entry.Text = SivrelShortReportText(object, address, params);
    } catch (...) {
        entry.Text = QStringLiteral("Address: %1").arg(Hex16(address));
    }
    return entry;
}
} // namespace

int SivrelNoteReportWaiting(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params)
{
    TWaitingReport entry = NewWaitingEntry(object, address, params);
    const int id = entry.Id;
    const QString text = entry.Text;
    {
        std::lock_guard lock(WaitingMutex());
        // Added to the list before the stderr line, so the entry can be taken over while it
        // prints.
        Waiting().push_back(std::move(entry));
    }
    // On stderr at once (once it is among the reports in flight): kept also when the process is
    // killed or the machine goes down before the report is made.
    WriteDebugOutput(QStringLiteral("[ERROR] - A report waits behind another one; what is known of it:\n") + text);
    return id;
}

int SivrelTakeOverReport(const std::exception_ptr& object, uintptr_t address, const TExceptNotifyParams& params,
                         const std::function<bool()>& claim)
{
    // The text is built before the lock is taken, keeping the time under the lock short.
    TWaitingReport entry = NewWaitingEntry(object, address, params);
    std::lock_guard lock(WaitingMutex());
    // claim runs under the same lock SivrelKeepReportsInFlight takes, so the program's end either
    // sees this entry or makes claim fail; -1 drops the entry.
    if (!claim())
        return -1;
    Waiting().push_back(std::move(entry));
    return Waiting().back().Id;
}

void SivrelWriteReportWaiting(int id)
{
    QString text;
    {
        std::lock_guard lock(WaitingMutex());
        const auto w = std::find_if(Waiting().begin(), Waiting().end(), [id](const TWaitingReport& w) { return w.Id == id; });
        // An entry already taken prints nothing.
        if (w == Waiting().end())
            return;
        text = w->Text;
    }
    WriteDebugOutput(QStringLiteral("[ERROR] - A report waits behind another one; what is known of it:\n") + text);
}

// Takes the entry out of the reports in flight; false when it was no longer there.
static bool TakeWaiting(int id)
{
    std::lock_guard lock(WaitingMutex());
    return std::erase_if(Waiting(), [id](const TWaitingReport& w) { return w.Id == id; }) > 0;
}

void SivrelReportKept(int id)
{
    // Id 0 has no entry to take.
    if (id)
        TakeWaiting(id);
}

bool SivrelReportStillWaiting(int id)
{
    // A report without an entry counts as still waiting, so it goes on.
    if (!id)
        return true;
    std::lock_guard lock(WaitingMutex());
    return std::any_of(Waiting().begin(), Waiting().end(), [id](const TWaitingReport& w) { return w.Id == id; });
}

void SivrelSetReportInProgress(int id)
{
    g_reportInProgress.store(id);
}

bool SivrelClaimReportInProgress()
{
    // The exchange clears the id, so only one caller can claim it. Example: after the end took
    // entry 4, the claim of 4 returns false.
    const int id = g_reportInProgress.exchange(0);
    return !id || TakeWaiting(id);
}

void SivrelKeepReportsInFlight()
{
    QStringList texts;
    {
        // The fatal signals' notes under the same lock: a note is either taken over by the fault
        // thread (and then among the waiting) or taken here, never both.
        std::lock_guard lock(WaitingMutex());
        for (const TWaitingReport& w : Waiting())
            texts << w.Text;
        // Cleared under the lock, so no entry is kept here and again by its report.
        Waiting().clear();
        texts << SivrelUnreadFaultReports();
    }
    if (texts.isEmpty())
        return;
    const QString note = QStringLiteral("This report was not finished: the program was ended while it waited behind another report.");
    // Each text goes to stderr first, so it survives even if no log can be written.
    for (QString& text : texts) {
        text += QStringLiteral("\r\n\r\n") + note;
        WriteDebugOutput(QStringLiteral("[ERROR] - ") + text);
    }
    std::shared_ptr<TSivrelModuleOptionsEx> options;
    try {
        options = CurrentSivrelLogOptions();
    } catch (...) {
        return;
    }
    if (!options || !options->SaveLog())
        return;
    // The program ends in a moment: a log held by another process is not waited for long.
    TLogFile::SetLockWaitMs(500);
    const auto keep = [&](TLogFile& log) {
        for (const QString& text : texts)
            log.Add(text, options->MaxLogReports());
        log.Save();
    };
    try {
        TLogFile log(options->LogFileName());
        keep(log);
        return;
    } catch (...) {
    }
    try {
        // Used only when the main log could not take the texts.
        TLogFile standIn(StandInLogFileName(options->LogFileName()), TLogKind::StandIn);
        keep(standIn);
    } catch (...) {
        WriteDebugOutput(QStringLiteral("[ERROR] - The reports above are in no log."));
    }
}

void SivrelNoteStartValues()
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    StartArguments().clear();
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray all = f.readAll();
        // The trailing NUL is dropped so the split yields no empty last argument: "prog\0-x\0"
        // gives "prog" and "-x".
        if (all.endsWith('\0'))
            all.chop(1);
        for (const QByteArray& a : all.split('\0'))
            StartArguments() << QFile::decodeName(a);
    }
    StartDirectory() = QDir::currentPath();
}

QStringList SivrelStartArguments()
{
    return StartArguments();
}

QString SivrelStartDirectory()
{
    return StartDirectory();
}

void RestartOrTerminate(bool restart)
{
    // The restart runs the same executable with the saved arguments, in the saved directory, with
    // descriptors from 3 up closed and in a new process group.
    if (restart) {
        std::vector<QByteArray> args;
        for (const QString& a : StartArguments())
            args.push_back(QFile::encodeName(a));
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const QByteArray folder = QFile::encodeName(StartDirectory());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!folder.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t child = 0;
        // Without saved arguments argv holds only the terminating null, and the restart is
        // reported as ENOENT.
        const int error = argv.size() > 1
                              ? posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environ)
                              : ENOENT;
        if (error != 0)
            WriteDebugOutput(QStringLiteral("[ERROR] - Restart: the program could not be started again: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // Standard streams are flushed by hand because _exit skips exit handlers and destructors; the
    // exit code is 1 whether or not a restart was made.
    std::fflush(nullptr);
    _exit(1);
}

} // namespace excreport
