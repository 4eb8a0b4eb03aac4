#pragma once
// Runs the inner cases of a test program again under xvfb-run on the xcb platform, for tests
// that need a real X server (drag and drop with another program, the pointer moved by xdotool).
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <functional>

namespace qlytest {

struct XvfbRun {
    QStringList missing;  // tools not installed: the caller skips, naming them
    bool ended = false;   // false: the run did not end within four minutes (and was stopped)
    int exitCode = -1;
    QByteArray output;
};

// This program with --gtest_filter=innerFilter, innerVar set to 1, on a virtual screen of the
// given size ("1280x720x24").
inline XvfbRun RunUnderXvfb(const char* innerVar, const QString& innerFilter, const QString& screen)
{
    XvfbRun run;
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            run.missing << QString::fromLatin1(tool);
    if (!run.missing.isEmpty())
        return run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(QString::fromLatin1(innerVar), "1");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Servers started at the same moment by parallel tests may pick the same display: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess inner;
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(QStringLiteral("xvfb-run"), {"-a", "-s", "-screen 0 " + screen + " -nolisten tcp",
                                                 QCoreApplication::applicationFilePath(), "--gtest_filter=" + innerFilter});
        if (!inner.waitForStarted(10000))
            return run;
        run.ended = inner.waitForFinished(240000);
        if (!run.ended) {
            // xvfb-run ends its server on TERM, which takes the program on it along.
            inner.terminate();
            if (!inner.waitForFinished(5000))
                inner.kill();
            inner.waitForFinished(5000);
        }
        run.output = inner.readAll();
        run.exitCode = inner.exitCode();
        if (!run.ended || !run.output.contains("Xvfb failed to start"))
            break;
    }
    return run;
}

// Serves the event loop until done() holds or the time is up; whether it holds.
inline bool ServeEventsUntil(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs xdotool with the arguments (a command chain) while the event loop is served (a drag that
// the pointer starts runs in here); whether it ended well.
inline bool Xdo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
        return false;
    if (!ServeEventsUntil([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The whole screen into $QLY_SCREENSHOT_DIR/name when that variable is set.
inline void SaveScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("QLY_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QCoreApplication::processEvents();
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name);
}

} // namespace qlytest
