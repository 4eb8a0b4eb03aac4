#pragma once
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>

namespace qlytest {
// A fresh folder for one test, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    QString path() const { return m_path; }
    QString file(const QString& name) const { return m_path + "/" + name; }
private:
    QString m_path;
};

// The bytes of a file, or "<unreadable>" when it cannot be read.
QByteArray readFileBytes(const QString& path);
// Replaces a file's content; a failure fails the test.
void writeFileBytes(const QString& path, const QByteArray& bytes);

// Folder of other projects' sample files: $QLY_EXTERNAL_FIXTURES, else ../shared/fixtures from the
// project root. These files are never part of the project.
QString fixturesDir();
// The path of one file in that folder, or an empty string when the folder is absent.
QString externalFixture(const QString& relativePath);
// Why a test that needs such a file skips.
std::string missingFixtureMessage(const QString& relativePath);
}

// Declares `var` as the path of an external fixture, or skips the test naming the missing folder.
#define QLY_EXTERNAL_FIXTURE(var, relativePath)                                     \
    const QString var = qlytest::externalFixture(relativePath);                      \
    if (var.isEmpty())                                                               \
    GTEST_SKIP() << qlytest::missingFixtureMessage(relativePath)

namespace qlytest {
// Ends the test program with a clear message when the code between its construction and its
// destruction does not return within a generous time (a blocking open, a wait without a bound):
// a hang then fails the run at once instead of at the runner's time-out. Not a speed check.
class HangGuard {
public:
    explicit HangGuard(std::string what, int seconds = 120);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    struct State;
    State* m_state;
};

// For a case that looks at what the whole process has loaded or set up (mapped libraries, first
// use of a module): false when this is the first case the process runs, so the case goes on
// here; otherwise the case runs again alone in a new process of the same test program, its result
// is this case's result, and the answer is true (the caller returns).
bool RanInFreshProcess();
// How many cases this process has started, the current one included (kept by the test entry).
int& CasesStarted();
}

// Runs the rest of the case in a process that has run nothing before it.
#define QLY_NEEDS_FRESH_PROCESS()          \
    if (qlytest::RanInFreshProcess())      \
    return

namespace qlytest {
// For a child process between fork and exec (a QProcess's child modifier): the ending signals
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM) back to their default course and unblocked. A test program
// started under nohup or as a script's background job holds some of them ignored, and its
// children would inherit that: a case that ends its program with one would wait in vain.
// Async-signal-safe.
void defaultEndingSignals();
}

namespace qlytest {
// The control that takes the next key: QApplication::focusWidget(), waited for up to ms, or null.
// A box that had the activation and closed (the list work's progress box once the work outlasts
// its delay, a message box) leaves the activation to the window manager, which hands it back to
// the window below. The offscreen platform has none and leaves no window active, so while no
// window is active and no modal widget is up, this activates `window` as a window manager would.
QWidget* FocusWidgetOf(QWidget* window, int ms = 30000);
}
