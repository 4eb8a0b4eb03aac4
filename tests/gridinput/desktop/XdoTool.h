#pragma once
// Real input on a virtual X server for the desktop tests: xdotool run while this process keeps
// handling its events, and waiting on a condition with the event loop running.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace desktoptest {

// Keeps the application running until done() holds or the time is up; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Lets the application run for a time.
inline void runFor(int ms)
{
    waitFor([] { return false; }, ms);
}

// Runs xdotool with the arguments while this process keeps handling its events (a drag or a
// popup started by the input runs inside this call); whether it ended well.
inline bool xdo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace desktoptest
