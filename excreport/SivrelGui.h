#pragma once
// Windows of the reporter from any thread: a step that needs the GUI runs on the GUI thread when
// that thread can serve it, and in a helper process (this program started again in helper mode)
// when the GUI thread crashed or is frozen.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include <QObject>

namespace excreport {

enum class TSivrelGuiRun {
    Done, // the step ran on the GUI thread
    Held, // no GUI, or the report is about a crashed or frozen GUI thread: a helper may serve
    Lost, // the GUI thread was caught by a fatal signal during this report: the step is dropped
    Busy, // the GUI thread neither waits for this report nor took the step within two seconds (it
          // may wait for the faulting thread itself): the step is dropped
};
// Runs the step on the GUI thread: here when this is the GUI thread, through the listener slot
// when the GUI thread waits for the current report, as a queued call when it is free.
TSivrelGuiRun SivrelRunOnGuiThread(const std::function<void()>& step);
// While a GUI thread waits for a report or shows a window of one: mouse-button, key and drop input
// is dropped with a beep, except for the reporter's own windows (marked with the property
// "sivrelReporterWindow") and their popups, and a modal window the program opened meanwhile that
// is on top (it runs in a report window's event loop, which returns only after it; the windows
// open when the blocker began stay blocked). Input that arrived meanwhile belongs to that time however late the
// thread gets to it (a thread slow to turn still has it queued at the end): the queue is served
// once more with the blocker in place before it goes. Nothing when gui is false.
class TSivrelBlockedInput {
public:
    explicit TSivrelBlockedInput(bool gui);
    ~TSivrelBlockedInput();
    TSivrelBlockedInput(const TSivrelBlockedInput&) = delete;
    TSivrelBlockedInput& operator=(const TSivrelBlockedInput&) = delete;

private:
    std::unique_ptr<QObject> m_blocker;
};
// A receiver of calls posted to the GUI thread from other threads that is never deleted: a call
// posted to a window from another thread may meet the window as the GUI thread deletes it (a
// check of a QPointer there is out of date at once). The call goes to this object instead and
// looks for the window on the GUI thread. Null without an application object.
QObject* SivrelGuiThreadAnchor();
// The calling thread runs a step of the report in progress that was handed to it as a queued
// call (a window of the report): an exception it meets meanwhile cannot wait for that report.
bool SivrelServingReportStep();

// The reporter's custom message: an information box with the caption, on top of other windows.
// Shown on the GUI thread, or by a helper process when the GUI thread cannot serve and a display
// exists. With QLY_SIVREL_AUTOANSWER set (tests), the box is not shown: it writes
// "[box] <caption>|<text>" (from a helper: "[box from helper] ...") to stderr and answers at once.
void SivrelMessageBox(const QString& caption, const QString& text);

// Runs a step in a helper process when a display exists: "dialog" for the report dialog
// (SivrelDialog.h packs its data), "box" for a message box. The helper's exit code, or -1 when
// it could not run.
int SivrelRunInHelper(const char* kind, const QByteArray& data);

// Puts the text on the X clipboard through a small process of its own that keeps it on offer
// after this program has ended, until another program takes the clipboard (a clipboard manager,
// where one runs, takes it at once), as command-line clipboard tools do. True when the text is on
// the clipboard; false without an X display or when the keeper could not take the clipboard.
bool SivrelKeepOnClipboard(const QString& text);
// Whether a copy can outlive the program here (an X display; a helper cannot own the clipboard
// of another kind of display).
bool SivrelClipboardOutlivesProgram();

// The helper mode of a program that carries the reporter: when QLY_SIVREL_HELPER is set, the
// program's main is replaced by this (it reads the step from stdin). Returns the exit code.
bool SivrelHelperRequested();
int SivrelRunHelper(int argc, char** argv);

} // namespace excreport
