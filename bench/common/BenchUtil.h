// Small helpers the benchmark programs share: times, the load average, this process's memory,
// medians, fresh database copies, the sqlite3 shell as a peer, waiting for a widget's paint, and
// starting a program with its output on a pipe.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

// The processes below pid (the web engine's helpers).
inline std::vector<int> Descendants(int pid)
{
    std::map<int, std::vector<int>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int p = entry.toInt(&ok);
        if (!ok)
            continue;
        std::ifstream in("/proc/" + std::to_string(p) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
        children[ppid].push_back(p);
    }
    std::vector<int> out, todo{pid};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        for (int c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

inline double Seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// The 1, 5 and 15 minute load averages, as /proc/loadavg has them.
inline QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when missing.
inline long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Lets VmHWM start again from the current resident size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A database file with its log and shared memory files removed.
inline void RemoveDatabase(const QString& path)
{
    for (const char* end : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(end));
}

// A fresh copy of a database for one run (the copy of the run before removed whole).
inline bool CopyFresh(const QString& from, const QString& to)
{
    RemoveDatabase(to);
    return QFile::copy(from, to);
}

// Runs the sqlite3 shell on a database with commands on its input; the seconds it took. Ends
// the benchmark when the shell cannot be started; prints what it reported as an error.
inline double RunSqlite(const QString& db, const QByteArray& commands)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db});
    if (!p.waitForStarted()) {
        std::printf("sqlite3 cannot be started\n");
        std::exit(2);
    }
    p.write(commands);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double secs = Seconds(t);
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 || !err.isEmpty())
        std::printf("sqlite3: exit %d %s\n", p.exitCode(), err.left(300).constData());
    return secs;
}

// Counts the paint events of a widget.
class Paints : public QObject {
public:
    explicit Paints(QObject* widget) { widget->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Runs the event loop until done() holds; false after ms milliseconds without.
inline bool WaitFor(const std::function<bool()>& done, int ms = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A program started with this environment and the arguments, its standard output on a pipe
// (out) and its errors dropped; pid -1 when it could not be started.
struct Launched {
    pid_t pid = -1;
    int out = -1;
};

inline Launched Launch(const QByteArray& program, const QProcessEnvironment& env, const QList<QByteArray>& args = {})
{
    std::vector<QByteArray> vars;
    for (const QString& v : env.toStringList())
        vars.push_back(v.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    QByteArray path = program;
    QList<QByteArray> words = args;
    std::vector<char*> argvList{path.data()};
    for (QByteArray& w : words)
        argvList.push_back(w.data());
    argvList.push_back(nullptr);
    char** argv = argvList.data();
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    Launched c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(fds[0]);
        ::execve(path.constData(), argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

} // namespace bench
