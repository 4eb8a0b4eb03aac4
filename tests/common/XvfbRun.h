#pragma once
// Runs the inner cases of a test program again under xvfb-run on the xcb platform, for tests
// that need a real X server (drag and drop with another program, the pointer moved by xdotool).
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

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

} // namespace qlytest
