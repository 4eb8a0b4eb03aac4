#include "importwizard/dataaccess/ChildWork.h"

#include "importwizard/dataaccess/ForeignDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <ctime>
#include <QThread>
#include <QLoggingCategory>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcParser, "qly.import.parser", QtWarningMsg)

namespace dataaccess {

namespace {

std::function<void()>& WaitHook()
{
    static std::function<void()> hook;
    return hook;
}

int gTimeLimit = 5000;
// The bound of the clock, in limits of processor time (120 s for 5 s).
constexpr int kClockLimitFactor = 24;
constexpr qint64 kLogLimit = 64 * 1024;

// Frames: a type byte ('M' message, 'E' error, 'Z' end), the number of texts (32 bits), then
// each text as its UTF-8 length (32 bits) and bytes.
void Put32(QByteArray& out, quint32 v)
{
    out.append(reinterpret_cast<const char*>(&v), 4);
}

[[gnu::noinline]] quint32 Get32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

QByteArray Frame(char type, const QStringList& texts)
{
    QByteArray out;
    out.append(type);
    Put32(out, quint32(texts.size()));
    for (const QString& t : texts) {
        const QByteArray utf8 = t.toUtf8();
        Put32(out, quint32(utf8.size()));
        out.append(utf8);
    }
    return out;
}

// A whole frame at the start of the buffer: its length, or 0 when it is not complete yet.
qsizetype FrameLength(const QByteArray& buffer)
{
    if (buffer.size() < 5)
        return 0;
    const quint32 count = Get32(buffer.constData() + 1);
    qsizetype at = 5;
    for (quint32 i = 0; i < count; ++i) {
        if (buffer.size() < at + 4)
            return 0;
        at += 4 + qsizetype(Get32(buffer.constData() + at));
        if (buffer.size() < at)
            return 0;
    }
    return at;
}

QStringList Texts(const QByteArray& frame)
{
    QStringList texts;
    const quint32 count = Get32(frame.constData() + 1);
    qsizetype at = 5;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 n = Get32(frame.constData() + at);
        texts.append(QString::fromUtf8(frame.constData() + at + 4, n));
        at += 4 + n;
    }
    return texts;
}

void WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(3);  // the parent is gone or gave up
        }
        p += n;
        left -= n;
    }
}

} // namespace

QString TChildWork::DamagedFileMessage()
{
    return QStringLiteral("Die Datei ist beschädigt oder kann nicht gelesen werden.");
}

void TChildWork::SetWaitHook(std::function<void()> hook)
{
    WaitHook() = std::move(hook);
}

void TChildWork::SetTimeLimit(int milliseconds)
{
    gTimeLimit = milliseconds > 0 ? milliseconds : 5000;
}

TChildWork::TChildWork(TWork work)
{
    int data[2];
    int log[2];
    if (::pipe2(data, O_CLOEXEC) != 0)
        throw EForeignDbError(QStringLiteral("Es kann kein Prozess zum Lesen der Datei gestartet werden: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (::pipe2(log, O_CLOEXEC) != 0) {
        ::close(data[0]);
        ::close(data[1]);
        throw EForeignDbError(QStringLiteral("Es kann kein Prozess zum Lesen der Datei gestartet werden: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: default handling of faults (no report dialog of the program), ended with
        // its parent, its output into the log pipe.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM, SIGINT})
            ::signal(sig, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A group of its own: ending the child ends whatever it started.
        ::setpgid(0, 0);
        if (::getppid() != parent)
            ::_exit(4);
        ::dup2(log[1], STDERR_FILENO);
        ::dup2(log[1], STDOUT_FILENO);
        ::close(data[0]);
        ::close(log[0]);
        const int out = data[1];
        try {
            work([out](const QStringList& message) { WriteAll(out, Frame('M', message)); });
            WriteAll(out, Frame('Z', {}));
        } catch (const EForeignDbError& e) {
            WriteAll(out, Frame('E', {e.Cause(), e.Detail()}));
        } catch (const std::exception& e) {
            WriteAll(out, Frame('E', {QString::fromLocal8Bit(e.what())}));
        } catch (...) {
            WriteAll(out, Frame('E', {DamagedFileMessage()}));
        }
        ::_exit(0);
    }
    ::close(data[1]);
    ::close(log[1]);
    if (pid < 0) {
        ::close(data[0]);
        ::close(log[0]);
        throw EForeignDbError(QStringLiteral("Es kann kein Prozess zum Lesen der Datei gestartet werden: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::setpgid(pid, pid);  // (also here: the group exists before the parent may end it)
    FPid = pid;
    FData = data[0];
    FLog = log[0];
    ::fcntl(FData, F_SETFL, ::fcntl(FData, F_GETFL) | O_NONBLOCK);
    ::fcntl(FLog, F_SETFL, ::fcntl(FLog, F_GETFL) | O_NONBLOCK);
}

TChildWork::~TChildWork()
{
    Kill();
}

void TChildWork::Kill()
{
    if (FPid > 0) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
    if (FLog >= 0) {
        DrainLog(true);
        if (FDropped > 0)
            qCInfo(lcParser, "(%lld further bytes of diagnostic output left out)", static_cast<long long>(FDropped));
        ::close(FLog);
        FLog = -1;
    }
    if (FData >= 0) {
        ::close(FData);
        FData = -1;
    }
}

void TChildWork::DrainLog(bool all)
{
    if (FLog < 0)
        return;
    char buffer[65536];
    // A bounded amount per call, so that a flood of output cannot hold the window.
    for (int round = 0; all || round < 4; ++round) {
        const ssize_t n = ::read(FLog, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (FLogged >= kLogLimit) {
            FDropped += n;
            continue;
        }
        const qsizetype keep = std::min<qsizetype>(n, kLogLimit - FLogged);
        FLogged += keep;
        FDropped += n - keep;
        FLogLine.append(buffer, keep);
        qsizetype end;
        while ((end = FLogLine.indexOf('\n')) >= 0) {
            qCInfo(lcParser, "%s", FLogLine.left(end).constData());
            FLogLine.remove(0, end + 1);
        }
    }
}

void TChildWork::Fail(const QString& message)
{
    FDone = true;
    Kill();
    throw EForeignDbError(message);
}

bool TChildWork::Next(QStringList& message)
{
    if (FDone)
        return false;
    FCpuAtLast = ChildCpuMs();
    // Since the child last did anything: sent output, used processor time or read or wrote.
    QElapsedTimer sinceWork;
    sinceWork.start();
    qint64 cpuSeen = FCpuAtLast;
    qint64 ioSeen = ChildIoBytes();
    for (;;) {
        // The hook keeps its own pace (the wizard's lets the window run every 10 ms), also when
        // the messages come quickly one after another.
        CallHook();
        if (const qsizetype length = FrameLength(FBuffer); length > 0) {
            const QByteArray frame = FBuffer.left(length);
            FBuffer.remove(0, length);
            switch (frame[0]) {
            case 'M':
                message = Texts(frame);
                return true;
            case 'E': {
                const QStringList texts = Texts(frame);
                FDone = true;
                Kill();
                throw EForeignDbError(texts.value(0), texts.value(1));
            }
            case 'Z':
                FDone = true;
                // The child ends right after its last frame; anything it started ends with it.
                if (FPid > 0) {
                    ::kill(-FPid, SIGKILL);
                    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
                    }
                    FPid = -1;
                }
                Kill();
                return false;
            default:
                Fail(DamagedFileMessage());
            }
        }
        pollfd fds[2] = {{FData, POLLIN, 0}, {FLog, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 20);
        if (ready < 0 && errno != EINTR)
            Fail(DamagedFileMessage());
        DrainLog(false);
        bool closed = false;
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            for (int round = 0; round < 16; ++round) {
                const ssize_t n = ::read(FData, buffer, sizeof buffer);
                if (n > 0) {
                    FBuffer.append(buffer, n);
                    FCpuAtLast = ChildCpuMs();
                    sinceWork.restart();
                    continue;
                }
                if (n == 0)
                    closed = true;
                break;
            }
        }
        if (closed && FrameLength(FBuffer) == 0)
            Fail(DamagedFileMessage());  // died before its end
        if (FrameLength(FBuffer) > 0)
            continue;
        // Hung: the child used the limit's processor time since its last output (a parser
        // looping on a damaged file). One that is only slow by the clock (a busy machine, a slow
        // share it reads from) is waited for. One that does nothing at all — no output, no
        // processor time, no reading or writing — for many times the limit by the clock (a wait
        // for a stalled share or a named pipe, work gone on in a process of its own) is ended
        // too, also where no "Abbrechen" reaches it (a child waited for on a thread).
        const qint64 cpu = ChildCpuMs();
        const qint64 io = ChildIoBytes();
        if (cpu != cpuSeen || io != ioSeen) {
            cpuSeen = cpu;
            ioSeen = io;
            sinceWork.restart();
        }
        if (cpu - FCpuAtLast > gTimeLimit || sinceWork.elapsed() > qint64(gTimeLimit) * kClockLimitFactor)
            Fail(DamagedFileMessage());
    }
}

qint64 TChildWork::ChildIoBytes() const
{
    // The bytes the child read and wrote so far (its reads of a slow share count, a wait for a
    // named pipe or a stalled server does not); -1 when they cannot be read.
    if (FPid <= 0)
        return -1;
    QFile io(QStringLiteral("/proc/%1/io").arg(FPid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    qint64 bytes = 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:") || line.startsWith("wchar:"))
            bytes += line.mid(6).trimmed().toLongLong();
    }
    return bytes;
}

qint64 TChildWork::ChildCpuMs() const
{
    // The child is ours and not yet reaped while FPid is set: its clock stays readable.
    clockid_t clock{};
    timespec used{};
    if (FPid <= 0 || ::clock_getcpuclockid(FPid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return FCpuAtLast;
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

void TChildWork::CallHook()
{
    // The hook keeps the window alive: it belongs to the window's thread. A child waited on by
    // another thread (which keeps the window alive itself) waits without it.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    if (auto& hook = WaitHook()) {
        try {
            hook();
        } catch (...) {
            FDone = true;
            Kill();
            throw;
        }
    }
}

TChildCursor::TChildCursor(TChildWork::TWork rows, TChildWork::TWork count)
    : FRows(std::move(rows)), FCount(std::move(count))
{
    Rewind();
}

void TChildCursor::Rewind()
{
    FChild.reset();
    FChild = std::make_unique<TChildWork>(FRows);
    QStringList fields;
    if (!FChild->Next(fields))
        throw EForeignDbError(TChildWork::DamagedFileMessage());
    FFields = fields;
}

bool TChildCursor::Fetch()
{
    QStringList values;
    if (!FChild->Next(values))
        return false;
    FValues = values;
    return true;
}

int TChildCursor::RecordCount()
{
    TChildWork child(FCount);
    QStringList count;
    if (!child.Next(count))
        throw EForeignDbError(TChildWork::DamagedFileMessage());
    return count.value(0).toInt();
}

} // namespace dataaccess
