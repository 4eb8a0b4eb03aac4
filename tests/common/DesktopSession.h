#pragma once
// Desktop tests on a virtual X server: the test program starts itself again under xvfb-run on
// the xcb platform, where its inner tests drive the real windows with xdotool while this process
// keeps handling its events, and wait on conditions with the event loop running.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace desktoptest {

// Keeps the application running until done() holds or the time is up; whether it holds.
// Between events the thread sleeps in the event loop (a tick wakes it to look at done() again,
// for conditions no event announces, such as a file another process writes); a loop of bare
// processEvents() calls would keep a core busy for the whole wait.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(10);
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Lets the application run for a time.
inline void runFor(int ms)
{
    waitFor([] { return false; }, ms);
}

// Until the input sent before this call has been handled: a round trip to the X server (every
// event it sent before its answer is then queued here; xdotool ends only once the server has taken
// its input), then the queued and posted events - twice, for what the handling itself asked the
// server for, such as a focus moved by a click. No clock: a busy machine only makes it slower.
inline void settleInput()
{
    for (int i = 0; i < 2; ++i) {
        QGuiApplication::sync();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs xdotool with the arguments while this process keeps handling its events (a drag or a
// popup started by the input runs inside this call); whether it ended well within the time. Its
// output goes to `out` when given.
inline bool xdo(const QStringList& args, int timeoutMs = 10000, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The top-level window that holds the X server's keyboard focus (the one the next key goes to),
// as xdotool reads it from the server; 0 when it cannot be told.
inline qulonglong focusedWindow()
{
    QByteArray out;
    if (!xdo({QStringLiteral("getwindowfocus")}, 10000, &out))
        return 0;
    bool ok = false;
    const qulonglong id = out.trimmed().toULongLong(&ok);
    return ok ? id : 0;
}

// The whole screen into $QLY_SCREENSHOT_DIR/name when that variable is set.
inline void saveScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("QLY_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QCoreApplication::processEvents();
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}

// The programs of xvfb-run, xdotool and the extra ones that are not installed (the caller skips,
// naming them).
inline QStringList missingTools(std::initializer_list<const char*> extra = {})
{
    QStringList missing;
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    for (const char* tool : extra)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    return missing;
}

// The environment of an inner run: this session's, on the xcb platform of the virtual server
// (never on the display or Wayland session the tests were started from), with the inner marker.
inline QProcessEnvironment desktopEnvironment(const char* innerMarker)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(innerMarker), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// What a run under xvfb-run left: its exit code and its merged output; finished is false when it
// did not end in time (it was ended then).
struct XvfbRun {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err; // standard error, when it was kept apart from the output
    QByteArray stacks; // every thread's stack of the program on the server, taken when it did not end in time
};

// Every thread's stack of each process of this program in the process group, by gdb (for a run
// that did not end in time: where it waits). Each process is given a bound, so the caller still
// ends within its own test's time-out.
inline QByteArray stacksInGroup(pid_t group, int boundMs = 30000)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return "(gdb is not installed: no stacks)\n";
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QByteArray stacks;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || ::getpgid(pid) != group
            || QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).canonicalFilePath() != self)
            continue;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(gdb, {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"), entry,
                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
        const bool ended = p.waitForFinished(boundMs);
        if (!ended) {
            p.kill();
            p.waitForFinished(2000);
        }
        stacks += "--- the stacks of process " + entry.toLatin1() + (ended ? "" : " (gdb did not end in time)")
                  + " ---\n" + p.readAll();
    }
    return stacks.isEmpty() ? QByteArray("(no process of this program was left in the run)\n") : stacks;
}

// Runs this program again under xvfb-run, on a screen of its own of the given size (further
// server options may follow it), with the environment and the gtest filter (env from
// desktopEnvironment). With separateErrors, standard error is kept apart in err. The server
// repeats no key within a minute: xdotool sends a key's press and release apart, and on a loaded
// machine it may stall between them for longer than the usual repeat delay, and the server would
// add keys nobody typed.
inline XvfbRun runUnderXvfb(const QProcessEnvironment& env, const QString& filter, int timeoutMs = 240000,
                            const QString& screen = QStringLiteral("800x600x24"), bool separateErrors = false)
{
    XvfbRun run;
    // Servers started at the same moment by parallel tests may pick the same display: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess inner;
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(separateErrors ? QProcess::SeparateChannels : QProcess::MergedChannels);
        // A group of its own, so that a run given up ends with its server and the program on it
        // (xvfb-run itself does not stop them when it is ended).
        inner.setChildProcessModifier([] { ::setpgid(0, 0); });
        inner.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"),
                                                 QStringLiteral("-screen 0 ") + screen + QStringLiteral(" -nolisten tcp -ardelay 60000"),
                                                 QCoreApplication::applicationFilePath(),
                                                 QStringLiteral("--gtest_filter=") + filter});
        run.started = inner.waitForStarted(10000);
        if (!run.started)
            return run;
        run.finished = inner.waitForFinished(timeoutMs);
        if (!run.finished) {
            const pid_t group = pid_t(inner.processId());
            run.stacks = stacksInGroup(group);
            ::kill(-group, SIGTERM);
            if (!inner.waitForFinished(5000))
                ::kill(-group, SIGKILL);
            inner.waitForFinished(5000);
            ::kill(-group, SIGKILL);   // what outlived xvfb-run
            run.out = inner.readAllStandardOutput();
            if (separateErrors)
                run.err = inner.readAllStandardError();
            return run;
        }
        run.out = inner.readAllStandardOutput();
        if (separateErrors)
            run.err = inner.readAllStandardError();
        run.exitCode = inner.exitCode();
        // xvfb-run -a picks the first display without a lock file, so two started at the same
        // moment may pick one number: the second server fails ("Xvfb failed to start"), or the
        // program meets the other run's server, which refuses its cookie ("could not connect to
        // display"). Either way no test ran: once more, a moment later.
        const auto raced = [&](const char* text) { return run.out.contains(text) || run.err.contains(text); };
        if (!raced("Xvfb failed to start") && !raced("could not connect to display"))
            break;
        QThread::msleep(100 + 100 * attempt + QRandomGenerator::global()->bounded(200));
    }
    return run;
}

// One X server (Xvfb) for the inner runs of a test that each need a program of their own but no
// server of their own: a server's start (its keymap compiled) costs about as much processor time
// as a short inner run. It picks a free display itself and runs in a process group of its own.
class SharedScreen {
public:
    explicit SharedScreen(const QString& screen = QStringLiteral("800x600x24"))
    {
        m_server.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                 QStringLiteral("-ardelay"), QStringLiteral("60000")});
        if (!m_server.waitForStarted(10000))
            return;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && m_server.state() == QProcess::Running && t.elapsed() < 20000) {
            m_server.waitForReadyRead(200);
            out += m_server.readAllStandardOutput();
        }
        if (out.contains('\n'))
            m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    }
    ~SharedScreen()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    SharedScreen(const SharedScreen&) = delete;
    SharedScreen& operator=(const SharedScreen&) = delete;
    // ":n", empty when the server did not start.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Runs this program again on the shared screen, as runUnderXvfb does on a server of its own.
inline XvfbRun runOnScreen(const SharedScreen& screen, QProcessEnvironment env, const QString& filter,
                           int timeoutMs = 240000)
{
    XvfbRun run;
    env.insert(QStringLiteral("DISPLAY"), screen.display());
    env.remove(QStringLiteral("XAUTHORITY"));
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that a run given up ends with the helpers it started.
    inner.setChildProcessModifier([] { ::setpgid(0, 0); });
    inner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    run.started = !screen.display().isEmpty() && inner.waitForStarted(10000);
    if (!run.started)
        return run;
    // Taken now: once the program has ended, processId() is 0, and kill(-0) would end this
    // test's own group.
    const pid_t group = pid_t(inner.processId());
    if (group <= 0)
        return run;
    run.finished = inner.waitForFinished(timeoutMs);
    if (!run.finished) {
        run.stacks = stacksInGroup(group);
        ::kill(-group, SIGTERM);
        if (!inner.waitForFinished(5000))
            ::kill(-group, SIGKILL);
        inner.waitForFinished(5000);
    }
    ::kill(-group, SIGKILL); // what outlived the program
    run.out = inner.readAllStandardOutput();
    if (run.finished)
        run.exitCode = inner.exitCode();
    return run;
}

// The checks of an outer test on its inner run: it started and ended in time, exited with 0, its
// output holds the passed line (with the number of inner tests where the caller knows it) and
// no test was skipped.
inline void expectInnerRunPassed(const XvfbRun& run, const char* passedLine)
{
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished) << "the desktop run did not end in time; its output:\n" << run.out.toStdString()
                              << run.err.toStdString() << "\nwhere it waited:\n" << run.stacks.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(passedLine)) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("SKIPPED")) << run.out.toStdString();
}

} // namespace desktoptest
