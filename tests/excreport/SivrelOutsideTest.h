#pragma once
// Helpers of the tests that watch the program from outside: waiting, reading its files and
// splitting its log into reports.
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

namespace outsidetest {

inline bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QThread::msleep(100);
    return done();
}

inline QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The reports of a log, one text each.
inline QStringList Reports(const QString& log)
{
    QStringList out = log.split(QStringLiteral("SivrelLog 4.6.7\r\n"), Qt::SkipEmptyParts);
    out.removeIf([](const QString& r) { return !r.contains(QStringLiteral("2.2 Address")); });
    return out;
}

} // namespace outsidetest
