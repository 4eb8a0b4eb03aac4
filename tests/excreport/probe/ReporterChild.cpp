// Child program of the capture tests: it carries its reporter data and switches the reporter on
// at start. argv[1] names the case, argv[2] the file that gets what the listener and the outputs
// saw, one line each.
#include "excreport/SivrelCapture.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelReport.h"
#include "platform/app/Application.h"
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace excreport;

namespace {

// Path of the record file, set from argv[2] before the first call to Out; every line this program
// records goes there.
QString g_recordFile;

// Opens the file anew for each line and closes it when the function returns, so every recorded
// line is in the file before the next step runs. A failed open drops the line without notice.
void Out(const QString& line)
{
    QFile f(g_recordFile);
    if (f.open(QIODevice::Append))
        f.write(line.toUtf8() + '\n');
}

// Rethrows the stored exception to reach what(); an exception not derived from std::exception
// gives an empty string.
QString MessageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QString();
    }
}

struct EChildCustom : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct EAbort : std::exception {};
struct EQuietStop : EAbort {};

// Outputs that record the reporter's visible steps as lines in the record file instead of showing
// or sending anything. main sets the three flags per case: terminate is passed on as
// TerminateRequested, crash faults inside the dialog step, and hang blocks the duplicate check.
class FileOutputs : public TSivrelReportOutputs {
public:
    bool terminate = false;
    bool crash = false;
    bool hang = false;
    void ShowCustomMessage(const QString& caption, const QString& message) override
    {
        Out("custom " + caption + "|" + message);
        SivrelMessageBox(caption, message);
    }
    QString BuildTexts(std::exception_ptr, uintptr_t, const TExceptNotifyParams&) override { return QStringLiteral("report"); }
    // With hang set (the segv-hang case), the report never gets past this step, so the test sees
    // what happens to a report that stalls.
    bool IsDuplicate() override
    {
        while (hang) // a report step that never ends
            QThread::sleep(1);
        return false;
    }
    void CaptureScreen() override {}
    void ReleaseScreen() override {}
    QString MessageText() override { return {}; }
    bool IsConsole() override { return false; }
    bool IsWebApplication() override { return false; }
    void ShowWebReport(bool) override { Out("web"); }
    // With crash set (report-fault), the fault happens inside the report itself, before "dialog"
    // is recorded.
    void ShowReportDialog() override
    {
        if (crash) {
            volatile int* volatile nothing = nullptr; // the compiler can neither know it is null nor drop the write
            *nothing = 3;
        }
        Out("dialog");
        Delivered();
        SivrelReport().TerminateRequested = terminate;
    }
    void ShowConsoleReport() override { Out("console"); }
    void ShowRequestDialog() override {}
    void SaveScreenshot() override {}
    void DeleteScreenshot() override {}
    void WriteLog() override
    {
        Out("log");
        Delivered();
    }
    // The report was shown and logged.
    std::atomic<bool> reported{false};
    // Counts calls from ShowReportDialog and WriteLog; the second call sets reported, in either
    // order. The freeze case's Busy loop waits on that flag.
    std::atomic<int> delivered{0};
    void Delivered()
    {
        if (++delivered == 2)
            reported = true;
    }
    void AppendRequestSection() override {}
    void CopyToClipboard() override {}
    void SendReport() override {}
};

// Holds the __LINE__ of the statement that fails, so the listener and main can record it and the
// test can compare it with the line the reporter found.
int g_throwLine = 0;

__attribute__((noinline)) void ThrowingSlot()
{
    g_throwLine = __LINE__; throw std::runtime_error("Exception Log Check");
}

__attribute__((noinline)) void NullSlot()
{
    volatile int* volatile nothing = nullptr; // the compiler can neither know it is null nor drop the write
    g_throwLine = __LINE__; *nothing = 1;
}

// Each frame keeps a 512-byte volatile buffer, and the addition after the call keeps the call out
// of tail position. So the frames cannot be merged or reused, and the stack runs out.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char room[512];
    room[0] = static_cast<char>(depth);
    if (depth < 0) // never: the recursion runs until the stack ends
        return 0;
    return Recurse(depth + 1) + room[0];
}

__attribute__((noinline)) void OverflowSlot()
{
    Recurse(0);
}

__attribute__((noinline)) void AbortSlot()
{
    g_throwLine = __LINE__; std::abort();
}

__attribute__((noinline)) void WorkerFault()
{
    volatile int* volatile nothing = nullptr; // the compiler can neither know it is null nor drop the write
    *nothing = 2;
}

__attribute__((noinline)) void WorkerThrow()
{
    throw std::runtime_error("worker failed");
}

class Worker : public QThread {
public:
    bool fault = true;

protected:
    void run() override
    {
        if (fault)
            WorkerFault();
        else
            WorkerThrow();
    }
};

// The thread- cases run on a std::thread that is joined at once. Every other name starts a
// QThread, which faults for qthread-segv and throws otherwise; its finished signal records
// "finished" and quits 50 ms later.
__attribute__((noinline)) void StartWorker(const QString& which)
{
    if (which == "thread-segv") {
        std::thread(&WorkerFault).join();
    } else if (which == "thread-throw") {
        std::thread(&WorkerThrow).join();
    } else {
        auto* worker = new Worker;
        worker->fault = which == "qthread-segv";
        QObject::connect(worker, &QThread::finished, QCoreApplication::instance(), [] {
            Out("finished");
            QTimer::singleShot(50, [] { QCoreApplication::quit(); });
        });
        worker->start();
        // Something after the call: an optimising compiler would jump to start() in place of
        // calling it, and this routine's frame would be gone from the thread's creator frames.
        asm volatile("" ::: "memory");
    }
}

// Busy for the given time, or until the flag is set; with a step, the events are served after
// every step.
__attribute__((noinline)) void Busy(int totalMs, int stepMs, const std::atomic<bool>* until = nullptr)
{
    // The inner loop keeps the window thread busy at the marked line, and events are served only
    // between steps. For example, Busy(3500, 450) answers about every 450 ms, about eight times,
    // while Busy(3500, 3500) answers once, at the end.
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < totalMs && !(until && *until)) {
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < stepMs && !(until && *until))
            g_throwLine = __LINE__; // the busy line
        QCoreApplication::processEvents();
    }
}

// The exception is caught inside the slot, so only "handled caught" should appear and no report.
__attribute__((noinline)) void CaughtSlot()
{
    try {
        throw std::runtime_error("caught");
    } catch (const std::exception& e) {
        Out(QStringLiteral("handled %1").arg(e.what()));
    }
}

__attribute__((noinline)) void ThrowingAbortSlot()
{
    throw EQuietStop();
}

__attribute__((noinline)) void ThrowingCustomSlot()
{
    throw EChildCustom("custom");
}

} // namespace

// Exits with 2 when an argument is missing or argv[1] names no known case.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString which = QString::fromLocal8Bit(argv[1]);
    g_recordFile = QString::fromLocal8Bit(argv[2]);

    // A restarted instance only says how it was started.
    QFile previous(g_recordFile);
    // An instance started with "restart" whose record file already holds a "dialog" line is the
    // relaunched one. It records its arguments and working folder and returns before any
    // application is built.
    if (which == "restart" && previous.open(QIODevice::ReadOnly) && previous.readAll().contains("dialog\n")) {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        Out("restarted " + args.mid(1).join(' ') + " in " + QDir::currentPath());
        return 0;
    }

    platform::Application app(argc, argv);
    // Whatever the application's own handler receives is recorded with the prefix "plain".
    app.OnException = [](std::exception_ptr e) { Out("plain " + MessageOf(e)); };
    // Records whether the reporter is active before any outputs are set. A failing assertion
    // inside CurrentSivrelLogOptions is recorded with its message.
    Out(QStringLiteral("active %1").arg(SivrelActive() ? 1 : 0));
    try {
        CurrentSivrelLogOptions();
    } catch (const EAssertionFailed& e) {
        Out("assertion " + e.Message());
    }

    FileOutputs outputs;
    SivrelSetReportOutputs(&outputs);
    TSivrelListener listener;
    // For each notified exception, records its class, message, thread, first frame, the routines
    // of the frames whose Kind is not 0, and the last g_throwLine. The thread counts as main when
    // its id equals the process id, as for the main thread on Linux.
    listener.ExceptionNotify = [](const TSivrelExceptionRecord& r, bool&) {
        Out("class " + SivrelClassName(*SivrelExceptionType(r.ExceptionObject)));
        Out("message " + MessageOf(r.ExceptionObject));
        Out(QStringLiteral("thread %1").arg(r.ThreadId == uint32_t(getpid()) ? "main" : "other"));
        if (r.CallStack && r.CallStack->Count() > 0) {
            const TSivrelDebugInfo& first = r.CallStack->Items(0);
            Out(QStringLiteral("first %1 %2 %3").arg(first.ProcedureName, first.UnitName).arg(first.Line));
            QStringList routines;
            for (int i = 0; i < r.CallStack->Count(); ++i)
                if (r.CallStack->Items(i).Kind != 0)
                    routines << r.CallStack->Items(i).ProcedureName;
            Out("stack " + routines.join(' '));
        }
        Out(QStringLiteral("line %1").arg(g_throwLine));
    };
    SivrelListeners().Add(&listener);

    // The std::thread cases quit after 200 ms, and the QThread cases quit from their finished
    // handler. The 20 s timer exits with 3 if neither ended the loop. "survived" is recorded only
    // if the process outlives the loop.
    if (which.startsWith("thread-") || which.startsWith("qthread-")) {
        QTimer::singleShot(0, [which] { StartWorker(which); });
        if (which.startsWith("thread-"))
            QTimer::singleShot(200, [] { QCoreApplication::quit(); });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
        const int code = app.exec();
        Out("survived");
        return code;
    }
    if (which.startsWith("freeze")) {
        QWidget window;
        window.show();
        const auto options = CurrentSivrelLogOptions();
        options->SetFreezeTimeout(1);
        options->SetFreezeActive(true);
        // freeze-off switches the freeze watch off again, and freeze-inactive switches the whole
        // reporter off, so in both cases the busy window should go unreported.
        if (which == "freeze-off")
            options->SetFreezeActive(false);
        if (which == "freeze-inactive")
            options->SetActive(false);
        if (which == "freeze") {
            // Frozen until the report was shown and logged, however long the machine takes to build it.
            QTimer::singleShot(300, [&outputs] {
                Busy(60000, 60000, &outputs.reported);
                QTimer::singleShot(100, [] { QCoreApplication::quit(); });
            });
        } else {
            // The busy time starts 300 ms after the start, so the window has answered for a while
            // first. With freeze-answers, events are served every 450 ms, so the window keeps
            // answering through the busy time.
            QTimer::singleShot(300, [which] { Busy(3500, which == "freeze-answers" ? 450 : 3500); });
            QTimer::singleShot(4200, [] { QCoreApplication::quit(); });
        }
        const int code = app.exec();
        Out("survived");
        return code;
    }
    if (which == "segv-hang") {
        outputs.hang = true;
        QTimer::singleShot(0, &NullSlot);
        app.exec();
        Out("survived");
        return 0;
    }
    if (which == "segv-custom") {
        const auto options = CurrentSivrelLogOptions();
        // The class name and the message are matched by position in the two lists; the record
        // should then show a "custom" line.
        options->SetCustomMessageClasses({"EAccessViolation"});
        options->SetCustomMessages({"Ein Speicherfehler ist aufgetreten."});
        QTimer::singleShot(0, &NullSlot);
        app.exec();
        Out("survived");
        return 0;
    }
    // Each of the three names picks one slot, called from the event loop's first turn.
    if (which == "segv" || which == "overflow" || which == "sigabrt") {
        QTimer::singleShot(0, which == "segv" ? &NullSlot : which == "overflow" ? &OverflowSlot : &AbortSlot);
        app.exec();
        Out("survived");
        return 0;
    }
    if (which == "caught" || which == "report-fault") {
        // report-fault reuses ThrowingSlot with crash set, so the fault happens while the report
        // for that exception is being shown.
        outputs.crash = which == "report-fault";
        QTimer::singleShot(0, which == "caught" ? &CaughtSlot : &ThrowingSlot);
        QTimer::singleShot(100, [] { QCoreApplication::quit(); });
        const int code = app.exec();
        Out("survived");
        return code;
    }
    if (which == "slot" || which == "abort" || which == "custom" || which == "restart") {
        if (which == "restart") {
            // terminate makes ShowReportDialog request termination, and taRestart turns that into
            // a relaunch. The relaunched instance is caught by the check at the top of main.
            outputs.terminate = true;
            CurrentSivrelLogOptions()->SetTerminateAction(taRestart);
            QDir::setCurrent(QDir::rootPath()); // the restart goes back to the start folder
        }
        QTimer::singleShot(0, which == "abort" ? &ThrowingAbortSlot : which == "custom" ? &ThrowingCustomSlot : &ThrowingSlot);
        QTimer::singleShot(100, [] { QCoreApplication::quit(); });
        const int code = app.exec();
        // Records g_throwLine again after the loop, so the test can tell whether the program went
        // on past the report.
        Out(QStringLiteral("line %1").arg(g_throwLine));
        Out("after");
        return code;
    }
    if (which == "escape") {
        // Throws out of main itself, after the listener is installed, outside the event loop and
        // every slot.
        g_throwLine = __LINE__; throw std::runtime_error("escaped main");
    }
    return 2;
}
