#include "excreport/SivrelCapture.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelHook.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelRaise.h"
#include "excreport/SivrelReport.h"
#include "TestUtil.h"
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

using namespace excreport;

namespace {

struct ECustomBase : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct ECustomDerived : ECustomBase {
    using ECustomBase::ECustomBase;
};
struct EAbort : std::exception {};

// Outputs that note what they were asked to do; failures on request.
class RecordingOutputs : public TSivrelReportOutputs {
public:
    QStringList calls;
    int failLog = 0;        // this many log writes fail
    int terminateDialogs = 0; // this many dialogs end with a terminate request
    bool failTexts = false;
    bool console = false;
    bool web = false;

    void ShowCustomMessage(const QString& caption, const QString& message) override { calls << "custom " + caption + "|" + message; }
    QString BuildTexts(std::exception_ptr, uintptr_t, const TExceptNotifyParams&) override
    {
        if (failTexts)
            throw std::runtime_error("texts failed");
        calls << "texts";
        return "report text";
    }
    bool IsDuplicate() override { return false; }
    void CaptureScreen() override {}
    void ReleaseScreen() override {}
    QString MessageText() override { return {}; }
    bool IsConsole() override { return console; }
    bool IsWebApplication() override { return web; }
    void ShowWebReport(bool whole) override { calls << (whole ? "web report" : "web message"); }
    void ShowReportDialog() override
    {
        calls << "dialog";
        if (terminateDialogs > 0) {
            --terminateDialogs;
            SivrelReport().TerminateRequested = true;
        }
    }
    void ShowConsoleReport() override { calls << "console"; }
    void ShowRequestDialog() override {}
    void SaveScreenshot() override {}
    void DeleteScreenshot() override {}
    void WriteLog() override
    {
        calls << "log";
        if (failLog > 0) {
            --failLog;
            throw std::runtime_error("disk full");
        }
    }
    void AppendRequestSection() override {}
    void CopyToClipboard() override {}
    void SendReport() override { calls << "send"; }
};

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SivrelActivate());
        SivrelSetReportOutputs(&outputs);
        SivrelListeners().Add(&listener);
    }
    void TearDown() override
    {
        SivrelSetReportOutputs(nullptr);
        SivrelDeactivate();
        SivrelUnhookAll();
    }
    bool Report(const std::exception_ptr& error) { return ExceptionManager(&error, nullptr, 1); }

    RecordingOutputs outputs;
    TSivrelListener listener;
};

int g_throwLine = 0;

template <typename E>
__attribute__((noinline)) std::exception_ptr Raise(E error)
{
    try {
        g_throwLine = __LINE__; throw error;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

TEST_F(Pipeline, AReportGoesToTheOutputsAndTheListenersSeeItsRecord)
{
    QString cls, message, routine;
    int line = 0;
    pid_t thread = 0;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord& r, bool&) {
        cls = SivrelClassName(*SivrelExceptionType(r.ExceptionObject));
        try {
            std::rethrow_exception(r.ExceptionObject);
        } catch (const std::exception& e) {
            message = e.what();
        }
        ASSERT_TRUE(r.CallStack && r.CallStack->Count() > 0);
        routine = r.CallStack->Items(0).ProcedureName;
        line = r.CallStack->Items(0).Line;
        thread = gettid();
    };
    EXPECT_FALSE(Report(Raise(std::runtime_error("Exception Log Check"))));
    // The log comes before the dialog: a report is kept while its dialog is open.
    EXPECT_EQ(outputs.calls.join(", ").toStdString(), "texts, log, dialog");
    EXPECT_EQ(SivrelReport().ReportsThisRun, 1);
    EXPECT_EQ(cls.toStdString(), "std::runtime_error");
    EXPECT_EQ(message.toStdString(), "Exception Log Check");
    EXPECT_TRUE(routine.startsWith("Raise")) << routine.toStdString();
    EXPECT_EQ(line, g_throwLine);
    EXPECT_EQ(thread, gettid()) << "listeners run in the thread the report is about";
    EXPECT_FALSE(SivrelPublishedRecord()) << "cleared after the report";
}

TEST_F(Pipeline, AnotherThreadChangesTheListenersDuringManyReports)
{
    // Two listeners stay; another thread adds, deletes and removes a third all the time. Every
    // staying listener hears every event of every report exactly once. QLY_STRESS_REPORTS sets
    // the number of reports (60 unless set; 1000 by hand).
    const int reports = qEnvironmentVariableIsSet("QLY_STRESS_REPORTS") ? qEnvironmentVariableIntValue("QLY_STRESS_REPORTS") : 60;
    struct Counts {
        std::atomic<int> exceptions{0};
        std::atomic<int> actions{0};
    };
    Counts counts[2];
    TSivrelListener staying[2];
    for (int i = 0; i < 2; ++i) {
        staying[i].ExceptionNotify = [c = &counts[i]](const TSivrelExceptionRecord&, bool&) { ++c->exceptions; };
        staying[i].ActionNotify = [c = &counts[i]](const TSivrelExceptionRecord&, int, bool&) { ++c->actions; };
    }
    // The actions one report fires.
    SivrelListeners().Add(&staying[0]);
    EXPECT_FALSE(Report(Raise(std::runtime_error("one"))));
    const int actionsPerReport = counts[0].actions;
    ASSERT_GT(actionsPerReport, 0);
    ASSERT_EQ(counts[0].exceptions, 1);
    counts[0].exceptions = 0;
    counts[0].actions = 0;
    SivrelListeners().Add(&staying[1]);

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        TSivrelListener coming;
        coming.ExceptionNotify = [](const TSivrelExceptionRecord&, bool&) {};
        coming.ActionNotify = [](const TSivrelExceptionRecord&, int, bool&) {};
        while (!stop) {
            SivrelListeners().Add(&coming);
            HasActionNotify();
            // Delete by the index it has now, or remove it: both, by turns.
            if (changes % 2 == 0) {
                for (int i = SivrelListeners().Count() - 1; i >= 0; --i)
                    if (SivrelListeners().Items(i) == &coming) {
                        SivrelListeners().Delete(i);
                        break;
                    }
            } else {
                SivrelListeners().Remove(&coming);
            }
            ++changes;
        }
        SivrelListeners().Remove(&coming);
    });
    for (int i = 0; i < reports; ++i)
        EXPECT_FALSE(Report(Raise(std::runtime_error("many"))));
    stop = true;
    changer.join();
    EXPECT_GT(changes, 0);
    for (const Counts& c : counts) {
        EXPECT_EQ(c.exceptions, reports);
        EXPECT_EQ(c.actions, reports * actionsPerReport);
    }
}

TEST_F(Pipeline, OptionsAndListenersSteerTheReport)
{
    const auto options = CurrentSivrelLogOptions();
    options->SetCustomMessageClasses({"ecustombase", "ECustomDerived"});
    options->SetCustomMessages({"Bitte erneut versuchen.", ""});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::exception_ptr error;
        bool answer;
        QStringList calls;
        int reports;
    };
    bool clearHandled = false, retryLog = false, vetoTerminate = false;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord&, bool& handled) { handled = handled && !clearHandled; };
    listener.ActionErrorNotify = [&](const TSivrelExceptionRecord&, int action, bool& retry) {
        retry = retryLog && action == atSavedLogFile;
    };
    listener.ActionNotify = [&](const TSivrelExceptionRecord&, int action, bool& flag) {
        if (action == atTerminating && vetoTerminate)
            flag = false;
    };
    const std::vector<Case> cases = {
        // A custom message class (by name, ignoring case, and a class derived from it): its box only.
        {"custom message", [] {}, Raise(ECustomDerived("x")), false, {"custom Information.|Bitte erneut versuchen."}, 0},
        {"empty custom message", [&] { options->SetCustomMessageClasses({"ECustomDerived"}); options->SetCustomMessages({""}); },
         Raise(ECustomDerived("x")), false, {}, 0},
        {"listener clears Handled", [&] { clearHandled = true; }, Raise(std::runtime_error("x")), true, {"texts"}, 0},
        {"retry after a failed log", [&] { clearHandled = false; retryLog = true; outputs.failLog = 1; },
         Raise(std::runtime_error("x")), false, {"texts", "log", "log", "dialog"}, 1},
        {"failed log without retry", [&] { retryLog = false; outputs.failLog = 1; }, Raise(std::runtime_error("x")),
         false, {"texts", "log", "dialog"}, 1},
        {"veto at action 6", [&] { vetoTerminate = true; outputs.terminateDialogs = 1; },
         Raise(std::runtime_error("x")), false, {"texts", "log", "dialog", "dialog"}, 1},
        {"EAbort", [] {}, Raise(EAbort()), true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        outputs.calls.clear();
        const int before = SivrelReport().ReportsThisRun;
        EXPECT_EQ(Report(c.error), c.answer);
        EXPECT_EQ(outputs.calls.join(", ").toStdString(), c.calls.join(", ").toStdString());
        EXPECT_EQ(SivrelReport().ReportsThisRun - before, c.reports);
        EXPECT_FALSE(SivrelReport().TerminateRequested);
    }
}

// The kind of output a caller asks for, by the program's kind: the web page only for a web
// program or a web framework's handler, the console only in a console program.
TEST_F(Pipeline, TheRequestedKindOfOutputChoosesDialogConsoleOrWebPage)
{
    const struct {
        uint8_t mode;
        bool web, console, showDialog;
        const char* output;
    } cases[] = {
        {0, false, false, true, "dialog"},      {0, false, true, true, "console"},
        {0, true, true, true, "web report"},    {1, false, false, true, "dialog"},
        {1, false, true, true, "console"},      {1, true, true, true, "console"},
        {2, false, false, true, "web report"},  {2, false, true, true, "web report"},
        {7, false, true, true, "dialog"},
        // Without the dialog a web client still gets a page, with the bare message.
        {0, true, true, false, "web message"},  {0, false, false, false, ""},
    };
    const auto options = CurrentSivrelLogOptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " web " << c.web << " console " << c.console << " dialog " << c.showDialog);
        outputs.web = c.web;
        outputs.console = c.console;
        options->SetShowDialog(c.showDialog);
        outputs.calls.clear();
        const std::exception_ptr error = Raise(std::runtime_error("x"));
        ExceptionManager(&error, nullptr, c.mode);
        outputs.calls.removeAll("texts");
        outputs.calls.removeAll("log");
        EXPECT_EQ(outputs.calls.join(", ").toStdString(), c.output);
    }
    options->SetShowDialog(true);
}

// A C++ exception carries the registers at its raise: RIP is the raise, RSP the raising frame's
// stack with its words copied before the stack unwound.
TEST_F(Pipeline, AnExceptionCarriesTheRegistersAndStackOfItsRaise)
{
    std::optional<std::array<uint64_t, 8>> registers;
    std::optional<std::array<uint64_t, 16>> stack;
    uintptr_t address = 0;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord& r, bool&) {
        registers = SivrelReport().Params.Registers;
        stack = SivrelReport().Params.StackWords;
        address = r.ExceptionAddress;
    };
    const std::exception_ptr error = Raise(std::runtime_error("x"));
    uintptr_t here = 0;
    const auto note = SivrelRaiseRecord(error);
    ASSERT_TRUE(note);
    EXPECT_FALSE(Report(error));
    ASSERT_TRUE(registers && stack);
    EXPECT_EQ((*registers)[7], address) << "RIP is the raise";
    EXPECT_EQ((*registers)[7], SivrelRaiseAddress(*note));
    // RDI holds the thrown object at the call; RSP lies in this thread's stack, below this frame.
    EXPECT_NE((*registers)[1], 0u);
    EXPECT_LT((*registers)[5], reinterpret_cast<uintptr_t>(&here));
    EXPECT_GT((*registers)[5] + 64 * 1024, reinterpret_cast<uintptr_t>(&here));
}

TEST_F(Pipeline, AFailureInsideThePipelineLeavesTheExceptionToTheProgram)
{
    outputs.failTexts = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Report(Raise(std::runtime_error("x"))));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] - Section: 702 - Address: "), std::string::npos) << err;
    EXPECT_NE(err.find("Message: \"texts failed\""), std::string::npos) << err;
    EXPECT_TRUE(outputs.calls.isEmpty());

    // A failed log after the dialog: the report stands, the warning names the log.
    outputs.failTexts = false;
    outputs.failLog = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Report(Raise(std::runtime_error("x"))));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("[WARNING] - Code: eeLogError - Address: "), std::string::npos) << warning;
    EXPECT_NE(warning.find("Message: \"[Log] disk full\""), std::string::npos) << warning;
}

TEST_F(Pipeline, OneReportAtATime)
{
    // A second exception in the same thread while its report runs is left to the program.
    bool nested = false;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord&, bool&) {
        nested = Report(Raise(std::runtime_error("inner")));
    };
    EXPECT_FALSE(Report(Raise(std::runtime_error("outer"))));
    EXPECT_TRUE(nested);
    EXPECT_EQ(SivrelReport().ReportsThisRun, 1);

    // Two threads: two reports, one after the other.
    listener.ExceptionNotify = nullptr;
    std::atomic<int> inside{0}, most{0};
    listener.ActionNotify = [&](const TSivrelExceptionRecord&, int action, bool&) {
        if (action == atShowingException) {
            most = std::max(most.load(), ++inside);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else if (action == atShowedException) {
            --inside;
        }
    };
    std::thread a([&] { EXPECT_FALSE(Report(Raise(std::runtime_error("a")))); });
    std::thread b([&] { EXPECT_FALSE(Report(Raise(std::runtime_error("b")))); });
    a.join();
    b.join();
    EXPECT_EQ(SivrelReport().ReportsThisRun, 3);
    EXPECT_EQ(most, 1);
}

TEST_F(Pipeline, AModuleLoadedLaterGetsTheHooksAtTheNextReport)
{
    void* library = dlopen(QLY_PROBELIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    const auto probeThrow = reinterpret_cast<void (*)()>(dlsym(library, "probe_throw"));
    ASSERT_TRUE(probeThrow);
    const auto thrown = [&] {
        try {
            probeThrow();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    EXPECT_FALSE(SivrelRaiseRecord(thrown())) << "loaded after the activation";
    EXPECT_FALSE(Report(Raise(std::runtime_error("x"))));
    EXPECT_TRUE(SivrelRaiseRecord(thrown())) << "redirected by the report's module refresh";
    SivrelUnhookAll();
    dlclose(library);
}

TEST_F(Pipeline, ALibraryCarryingTheReporterAnswersWhatTheProgramAnswers)
{
    void* library = dlopen(QLY_FORWARDLIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    const auto forwarding = reinterpret_cast<bool (*)()>(dlsym(library, "probe_forwarding"));
    using Entry = bool (*)(const void*, const void*, uint8_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "ExceptionManager"));
    ASSERT_TRUE(forwarding && entry);
    ASSERT_NE(reinterpret_cast<void*>(entry), reinterpret_cast<void*>(&ExceptionManager)) << "the library's own entry";
    EXPECT_TRUE(forwarding());

    bool decline = false;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord&, bool& handled) { handled = !decline; };
    const struct {
        std::exception_ptr error;
        bool decline;
    } cases[] = {{Raise(std::runtime_error("x")), false}, {Raise(EAbort()), false}, {Raise(std::runtime_error("y")), true}};
    for (const auto& c : cases) {
        decline = c.decline;
        outputs.calls.clear();
        const bool fromLibrary = entry(&c.error, nullptr, 1);
        const QString libraryCalls = outputs.calls.join(", ");
        outputs.calls.clear();
        const bool fromProgram = ExceptionManager(&c.error, nullptr, 1);
        EXPECT_EQ(fromLibrary, fromProgram);
        EXPECT_EQ(libraryCalls.toStdString(), outputs.calls.join(", ").toStdString()) << "the program's reporter ran";
    }
    dlclose(library);
}

TEST(PipelineOff, WithoutActivationEverythingPassesThrough)
{
    const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("x"));
    EXPECT_FALSE(SivrelActive());
    EXPECT_TRUE(ExceptionManager(&error, nullptr, 1));
    // Also after a deactivation.
    ASSERT_TRUE(SivrelActivate());
    SivrelDeactivate();
    SivrelUnhookAll();
    EXPECT_TRUE(ExceptionManager(&error, nullptr, 1));
    try {
        CurrentSivrelLogOptions();
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Cannot use 'CurrentSivrelLogOptions' function without SivrelLog activate.");
    }
}

namespace {

// Counts what reaches it.
class EventCounter : public QLineEdit {
public:
    EventCounter() { setAcceptDrops(true); }
    int paints = 0, presses = 0, keys = 0, drops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        ++drops;
        e->acceptProposedAction();
    }
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        QLineEdit::paintEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        QLineEdit::mousePressEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        ++keys;
        QLineEdit::keyPressEvent(e);
    }
};

// The program's window as the user has it before a report: shown, active, the widget focused.
void ShowFocused(QWidget& widget)
{
    widget.show();
    QApplication::setActiveWindow(&widget);
    widget.setFocus();
    QCoreApplication::processEvents();
}

// A text dragged onto the widget's window and dropped there, as the window system hands it to the
// window object: the drag's entry, then the drop.
void PostDrop(QWidget* widget, const QMimeData* data)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(5, 5));
    QCoreApplication::postEvent(widget->window()->windowHandle(),
                                new QDragEnterEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget->window()->windowHandle(),
                                new QDropEvent(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier));
}

// The report dialog stand-in: while it is "open", the GUI thread gets input, a repaint and timers.
// It waits for the GUI thread's turns (never for a set time): until the repaint it asked for has
// run (the input posted before it has been served by then) and the thread's timer has fired a few
// times. As it closes, the user types once more: that key waits in the GUI thread's queue.
class BusyDialogOutputs : public RecordingOutputs {
public:
    QWidget* target = nullptr;
    const std::atomic<int>* ticks = nullptr;
    std::atomic<bool> repainted{false};
    void ShowReportDialog() override
    {
        RecordingOutputs::ShowReportDialog();
        const QPoint at(5, 5);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at),
                                                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        static QMimeData dropped;
        dropped.setText(QStringLiteral("dropped"));
        PostDrop(target, &dropped);
        QMetaObject::invokeMethod(target, [this] { target->repaint(); repainted = true; }, Qt::QueuedConnection);
        {
            qlytest::HangGuard guard("the GUI thread did not serve its events and timers during the report");
            const int from = ticks->load();
            while (!repainted || ticks->load() < from + 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b"));
    }
};

} // namespace

TEST_F(Pipeline, WhileTheReportRunsTheWindowPaintsAndDropsInputAndTheFocusIsMasked)
{
    BusyDialogOutputs busy;
    SivrelSetReportOutputs(&busy);
    EventCounter edit;
    edit.setEchoMode(QLineEdit::Password);
    edit.setText("secret");
    ShowFocused(edit);
    ASSERT_EQ(QApplication::focusWidget(), &edit);
    busy.target = &edit;
    {
        // The stand-in makes its events on the report's thread; what such events create once per
        // program (the keyboard device, the drag manager) is made here first, on the window
        // thread it belongs to.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QMimeData none;
        QDragEnterEvent drag(QPoint(), Qt::CopyAction, &none, Qt::LeftButton, Qt::NoModifier);
    }
    std::atomic<int> ticks = 0;
    busy.ticks = &ticks;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QString focusClass, focusText;
    listener.ExceptionNotify = [&](const TSivrelExceptionRecord&, bool&) {
        focusClass = SivrelReport().Params.FocusClass;
        focusText = SivrelReport().Params.FocusText;
    };
    edit.paints = 0;

    EXPECT_FALSE(Report(Raise(std::runtime_error("x"))));
    EXPECT_TRUE(busy.repainted);
    EXPECT_GT(edit.paints, 0) << "the window painted during the report";
    // What was still queued when the report ended arrived during it: it is dropped too.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.presses, 0);
    EXPECT_EQ(edit.keys, 0) << "a key typed during the report reached the window after it";
    EXPECT_EQ(edit.drops, 0) << "a text dropped on the window during the report reached it";
    EXPECT_EQ(edit.text(), "secret");
    EXPECT_EQ(focusClass.toStdString(), "QLineEdit") << "the meta-object class of the focused widget";
    EXPECT_EQ(focusText.toStdString(), "(Kennwort)") << "neither the text nor its length";

    // After the report input arrives again.
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QMimeData dropped;
    dropped.setText(QStringLiteral("dropped"));
    PostDrop(&edit, &dropped);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.keys, 1);
    EXPECT_EQ(edit.drops, 1);
}

namespace {

// The report dialog stand-in of a report about a worker thread: it runs on the GUI thread (as the
// real one does), and as it closes the user types once more there, a key still in the GUI
// thread's queue when the dialog is gone.
class GuiThreadDialogOutputs : public RecordingOutputs {
public:
    QWidget* target = nullptr;
    std::atomic<TSivrelGuiRun> shown{TSivrelGuiRun::Held};
    void ShowReportDialog() override
    {
        RecordingOutputs::ShowReportDialog();
        shown = SivrelRunOnGuiThread([this] {
            QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        });
    }
};

class ReportingQThread : public QThread {
public:
    explicit ReportingQThread(std::function<void()> work) : m_work(std::move(work)) {}
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

// A key typed at the dialog of a worker thread's report (a std::thread's, a QThread's) that the
// GUI thread had not got to when the dialog closed belongs to the dialog: it never reaches the
// window, which gets input again after the report.
TEST_F(Pipeline, KeysTypedAtAWorkerThreadsReportDialogDoNotReachTheWindowAfterIt)
{
    for (const bool qthread : {false, true}) {
        SCOPED_TRACE(qthread ? "QThread" : "std::thread");
        GuiThreadDialogOutputs dialog;
        SivrelSetReportOutputs(&dialog);
        EventCounter edit;
        ShowFocused(edit);
        ASSERT_EQ(QApplication::focusWidget(), &edit);
        dialog.target = &edit;
        std::atomic<bool> done{false};
        const auto work = [&] {
            EXPECT_FALSE(Report(Raise(std::runtime_error("worker"))));
            done = true;
        };
        std::thread worker;
        ReportingQThread reporting(work);
        if (qthread)
            reporting.start();
        else
            worker = std::thread(work);
        {
            qlytest::HangGuard guard("the worker thread's report did not end");
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (qthread)
            reporting.wait();
        else
            worker.join();
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.shown.load(), TSivrelGuiRun::Done) << "the dialog ran on the GUI thread";
        EXPECT_EQ(edit.keys, 0) << "a key typed at the dialog reached the window after it";
        QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QCoreApplication::processEvents();
        EXPECT_EQ(edit.keys, 1) << "after the report input arrives again";
        SivrelSetReportOutputs(&outputs);
    }
}

namespace {

// The report dialog stand-in of a worker thread's report, a reporter window with an OK button as
// its default, run on the GUI thread as the real one is.
class ModalDialogOutputs : public RecordingOutputs {
public:
    std::atomic<TSivrelGuiRun> shown{TSivrelGuiRun::Held};
    std::atomic<int> answer{-1};
    void ShowReportDialog() override
    {
        RecordingOutputs::ShowReportDialog();
        shown = SivrelRunOnGuiThread([this] {
            QDialog dialog;
            dialog.setWindowTitle(QStringLiteral("Error."));
            dialog.setProperty("sivrelReporterWindow", true);
            auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
            ok->setDefault(true);
            QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            answer = dialog.exec();
        });
    }
};

QPoint CentreIn(QWidget* widget, QWidget* window)
{
    return widget->mapTo(window, widget->rect().center());
}

} // namespace

// A modal box the program opens from a timer while a worker thread's report dialog is open runs
// inside that dialog's event loop, above it: it takes the user's key or click (through the window
// system's path), and then the report dialog takes its answer and returns. The program's own
// window, open before the report, still gets nothing meanwhile.
TEST_F(Pipeline, AModalBoxTheProgramOpensAboveAWorkersReportDialogTakesInput)
{
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Return" : "a click on OK");
        ModalDialogOutputs dialog;
        SivrelSetReportOutputs(&dialog);
        EventCounter edit;
        ShowFocused(edit);
        // The program: once a report dialog is up, a timer of its own opens an information box.
        bool boxOpened = false, boxAnswered = false;
        QTimer program;
        QObject::connect(&program, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (boxOpened || !modal || !modal->property("sivrelReporterWindow").toBool())
                return;
            boxOpened = true;
            QMessageBox::information(nullptr, QStringLiteral("Programmhinweis"), QStringLiteral("Ein Hinweis des Programms."));
            boxAnswered = true;
        });
        program.start(10);
        // The user: answers the box once, then the report dialog, each with one key or click on
        // its window, and types once at the program's window in between.
        QPointer<QWidget> boxTried, dialogTried;
        bool boxTookIt = false;
        int editKeysWhileOpen = -1;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !modal->windowHandle())
                return;
            QWindow* window = modal->windowHandle();
            if (modal->property("sivrelReporterWindow").toBool()) {
                if (!boxOpened || dialogTried == modal)
                    return;
                dialogTried = modal;
                if (byKey)
                    QTest::keyClick(window, Qt::Key_Return);
                else
                    QTest::mouseClick(window, Qt::LeftButton, {}, CentreIn(modal->findChild<QPushButton*>(), modal));
                return;
            }
            if (boxTried == modal)
                return;
            boxTried = modal;
            // Straight to the window's widget, past the box's modality: the blocker alone stops it.
            QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
            QApplication::sendEvent(&edit, &z);
            editKeysWhileOpen = edit.keys;
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            if (byKey)
                QTest::keyClick(window, Qt::Key_Return);
            else
                QTest::mouseClick(window, Qt::LeftButton, {}, CentreIn(box->button(QMessageBox::Ok), box));
            boxTookIt = !box->isVisible();
            // Closed here when it took nothing, so that the report can end and the case fails.
            if (!boxTookIt)
                box->reject();
        });
        user.start(10);

        std::atomic<bool> done{false};
        std::thread worker([&] {
            EXPECT_FALSE(Report(Raise(std::runtime_error("worker"))));
            done = true;
        });
        {
            qlytest::HangGuard guard("the worker thread's report did not end");
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        worker.join();
        program.stop();
        user.stop();
        EXPECT_EQ(dialog.shown.load(), TSivrelGuiRun::Done) << "the dialog ran on the GUI thread";
        EXPECT_TRUE(boxOpened);
        EXPECT_TRUE(boxAnswered);
        EXPECT_TRUE(boxTookIt) << "the program's box above the report dialog took no input";
        EXPECT_EQ(dialog.answer.load(), int(QDialog::Accepted)) << "the report dialog was answered by the user";
        EXPECT_EQ(editKeysWhileOpen, 0) << "the program's window got a key while the report was open";
        SivrelSetReportOutputs(&outputs);
    }
}
