// The real program with the fault preload, offscreen, its report dialogs answered by the reporter
// itself: faults where two reports meet or where the reporter's own steps fail. The log folder
// locked by another program, two fatal signals at the same moment, a fault inside the log step,
// the screen picture and the mail; and the fault tables: every pair of faults (each kind in each
// thread kind) while the first one's dialog is open, and a fault inside every guarded step of a
// report with every way the log can fail and every answer. Every report ends up logged (or on
// stderr) and shown, and no dialog stays. See README.md beside this file for the tables.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include "SivrelOutsideTest.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "excreport/SivrelReport.h"
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using outsidetest::Reports;
using outsidetest::ReadFile;
using outsidetest::WaitFor;

namespace {

QString RegularFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) ? ReadFile(path) : QString();
}

// The program (or a copy with other reporter options) offscreen, with private folders, the
// preload, its command pipe and the dialogs answered by the reporter itself.
class Program {
public:
    // Prepare runs once the log's folder exists, before the program starts.
    Program(const char* exe, const QStringList& extraEnv = {}, const std::function<void(Program&)>& prepare = {})
    {
        m_fifo = home.filePath(QStringLiteral("faults"));
        ::mkfifo(QFile::encodeName(m_fifo).constData(), 0600);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.insert(name, home.filePath(QString::fromLatin1(name)));
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QLY_SIVREL_AUTOANSWER", "1");
        env.insert("LD_PRELOAD", QLY_FAULT_PRELOAD);
        env.insert("QLY_FAULT_FIFO", m_fifo);
        env.insert("QLY_FAULT_PIDS", home.filePath(QStringLiteral("pids")));
        env.insert("QLY_FAULT_ANSWERS", home.filePath(QStringLiteral("answers")));
        for (const QString& e : extraEnv)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        m_name = QFileInfo(QString::fromLatin1(exe)).fileName();
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        QDir().mkpath(Folder());
        if (prepare)
            prepare(*this);
        // The ending signals a case sends take their course, also where this test program was
        // started with them ignored (nohup, a script's background job).
        process.setChildProcessModifier([then = process.childProcessModifier()] {
            qlytest::defaultEndingSignals();
            if (then)
                then();
        });
        process.start(QString::fromLatin1(exe), {});
        process.waitForStarted(10000);
        m_pid = process.processId();
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        // Whatever still runs with this program's pipe in its environment (a restarted program, a
        // helper) goes too.
        for (const qint64 pid : Others())
            ::kill(pid_t(pid), SIGKILL);
    }
    QString Folder() const { return home.filePath(QStringLiteral("XDG_STATE_HOME/ORV Software/Quillory")); }
    QString LogFile() const { return Folder() + u'/' + m_name + QStringLiteral(".slf"); }
    QString StandInFile() const { return Folder() + u'/' + m_name + u'-' + QString::number(m_pid) + QStringLiteral(".slf"); }
    // The log's text; empty when it is no regular file (a pipe would not answer).
    QString Log() const { return RegularFile(LogFile()); }
    QString StandIn() const
    {
        // By the id it had: the program may have ended meanwhile.
        return RegularFile(Folder() + u'/' + m_name + u'-' + QString::number(m_pid) + QStringLiteral(".slf"));
    }
    QString Errors()
    {
        // Without an event loop the pipe is read only while waiting for it.
        if (process.state() == QProcess::Running)
            process.waitForReadyRead(50);
        m_errors += QString::fromUtf8(process.readAllStandardError());
        // The preload's lines, when they go to a file of their own.
        if (const QString out = process.processEnvironment().value(QStringLiteral("QLY_FAULT_OUT")); !out.isEmpty())
            return m_errors + ReadFile(out);
        return m_errors;
    }
    // False when the program took no command: it has ended, and its pipe has no reader (an open
    // that waits for one would wait for good).
    bool Fire(const char* command)
    {
        const QByteArray fifo = QFile::encodeName(m_fifo);
        int fd = -1;
        WaitFor([&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 || Finished(50); }, 60000);
        if (fd < 0) {
            ADD_FAILURE() << "the program took no command \"" << command << "\": it has ended\n" << Errors().toStdString();
            return false;
        }
        const QByteArray line = QByteArray(command) + '\n';
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
        ::close(fd);
        EXPECT_TRUE(written) << command;
        return written;
    }
    bool Running() { return process.state() == QProcess::Running; }
    // Ended (maybe already while its output was read).
    bool Finished(int ms) { return process.state() == QProcess::NotRunning || process.waitForFinished(ms); }
    // The programs started with the preload: this one, and one started again by Restart.
    QList<qint64> Pids() const
    {
        QList<qint64> pids;
        for (const QString& line : ReadFile(home.filePath(QStringLiteral("pids"))).split(u'\n', Qt::SkipEmptyParts))
            pids << line.toLongLong();
        return pids;
    }
    // The processes other than this program that still run with its pipe in their environment.
    QList<qint64> Others() const
    {
        QList<qint64> found;
        const QByteArray mark = "QLY_FAULT_FIFO=" + QFile::encodeName(m_fifo);
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || pid == m_pid)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly))
                continue;
            const QByteArray all = environ.readAll();
            if (all.split('\0').contains(mark)) {
                // A zombie has ended; only its entry is left until its parent collects it.
                if (!ReadFile(QStringLiteral("/proc/%1/stat").arg(pid)).section(u')', 1).trimmed().startsWith(u'Z'))
                    found << pid;
            }
        }
        return found;
    }
    // The titles of the program's visible windows, as its window thread lists them.
    QStringList Windows()
    {
        const qsizetype before = Errors().count(QStringLiteral("[windows]"));
        if (!Fire("windows"))
            return {QStringLiteral("<no answer>")};
        if (!WaitFor([&] { return Errors().count(QStringLiteral("[windows]")) > before; }, 30000))
            return {QStringLiteral("<no answer>")};
        const QString line = Errors().section(QStringLiteral("[windows]"), before + 1, before + 1).section(u'\n', 0, 0);
        QStringList titles;
        for (const QString& t : line.split(u'|', Qt::SkipEmptyParts))
            if (!t.trimmed().isEmpty())
                titles << t.trimmed();
        return titles;
    }
    qint64 Pid() const { return m_pid; }

    QTemporaryDir home;
    QProcess process;
    // What a case set up for this program (a broken log): gone before the program's folder.
    std::shared_ptr<void> Attached;

private:
    QString m_fifo;
    QString m_name;
    QString m_errors;
    qint64 m_pid = 0;
};

// How often the cases of two faults at once run: QLY_FAULT_RUNS (2 unless set; 20 by hand).
int Runs()
{
    return qEnvironmentVariableIsSet("QLY_FAULT_RUNS") ? qEnvironmentVariableIntValue("QLY_FAULT_RUNS") : 2;
}

} // namespace

// Another program holds the log folder's lock for good: the report waits 5 s for it, then goes
// into a log of its own beside the shared one and on to the dialog. The program goes on after an
// exception; a fatal signal's report is complete before the process ends.
TEST(SivrelFaultSteps, ALockedLogFolderHoldsTheReportUpForSecondsOnly)
{
    const struct {
        const char* name;
        const char* command;
        const char* message;
        const char* dialog;
        bool fatal;
    } cases[] = {
        {"exception", "throw Folder locked", "Folder locked.", "[dialog] Folder locked.", false},
        {"SIGSEGV", "segv", "Access violation at address", "[dialog from helper] Access violation at address", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(QLY_QUILLORY);
        QProcess holder;
        holder.start(QStringLiteral("flock"), {program.Folder(), QStringLiteral("sleep"), QStringLiteral("120")});
        ASSERT_TRUE(holder.waitForStarted(10000));
        QThread::msleep(300);
        program.Fire(c.command);
        // The holder keeps the lock for 120 s: a dialog within 40 s did not wait for it.
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QString::fromLatin1(c.dialog)); }, 40000))
            << "the dialog waited for the locked folder\n" << program.Errors().toStdString();
        const QString errors = program.Errors();
        EXPECT_TRUE(errors.contains(QStringLiteral("stayed locked by another process"))) << errors.toStdString();
        const QStringList reports = Reports(program.StandIn());
        ASSERT_EQ(reports.size(), 1) << errors.toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: ") + QString::fromLatin1(c.message)));
        EXPECT_TRUE(program.Log().isEmpty()) << "the shared log was never touched";
        if (c.fatal) {
            EXPECT_TRUE(program.Finished(40000));
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
            EXPECT_FALSE(program.Errors().contains(QStringLiteral("given up"))) << program.Errors().toStdString();
        } else {
            QThread::msleep(500);
            EXPECT_TRUE(program.Running()) << "the program goes on";
            // And reports the next exception as well.
            program.Fire("throw Again");
            EXPECT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog] Again.")); }, 40000));
            EXPECT_TRUE(WaitFor([&] { return Reports(program.StandIn()).size() == 2; }, 30000));
        }
        holder.kill();
        holder.waitForFinished(5000);
    }
}

// Two fatal signals at the same moment: both reports are logged and shown before the process ends,
// and what the handlers note on stderr meanwhile is not mixed up; also when the second one's
// handler is held at its first step by the preload until the first report was answered (its
// dialog shown and answered: a report that ended the process at its answer would lose the second).
TEST(SivrelFaultSteps, TwoFatalSignalsAtOnceAreBothLoggedAndShown)
{
    for (const char* command : {"segv-threads 2", "segv-main-and-thread"})
    for (const char* hold : {"0", "answer"}) {
        for (int run = 0; run < Runs(); ++run) {
            SCOPED_TRACE(std::string(command) + ", second handler held: " + hold + ", run " + std::to_string(run));
            // Held until an answer: every report then shows its dialog (answered at once), so that
            // each answer is a dialog's the preload sees.
            const bool held = std::strcmp(hold, "answer") == 0;
            QStringList env{QStringLiteral("QLY_FAULT_SLOW_HANDLER=") + QLatin1String(hold)};
            if (held)
                env << QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=0");
            Program program(QLY_QUILLORY, env);
            program.Fire(command);
            ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
            const QString errors = program.Errors();
            const QStringList reports = Reports(program.Log());
            EXPECT_EQ(reports.size(), 2) << errors.toStdString();
            for (const QString& r : reports)
                EXPECT_TRUE(r.contains(QStringLiteral("2.5 Message: Access violation at address"))) << r.toStdString();
            // Held, every report shows its dialog: one the helper shows for a thread of the program
            // may be announced by the program as well, so there a line more is no second dialog.
            const qsizetype lines = errors.count(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] Access violation at address")));
            if (held)
                EXPECT_GE(lines, 2) << errors.toStdString();
            else
                EXPECT_EQ(lines, 2) << errors.toStdString();
            EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
            EXPECT_FALSE(errors.contains(QStringLiteral("[preload] no answer"))) << errors.toStdString();
            // The handlers' notes on stderr, written at the same moment, stay whole lines.
            for (const QString& line : errors.split(u'\n'))
                EXPECT_LE(line.count(QStringLiteral("[ERROR] - ")), 1) << "lines cut into each other: " << line.toStdString();
        }
    }
}

// A fatal signal inside the reporter's own step costs that step only: in the log step (the
// folder's lock) the report goes to stderr instead, in the screen picture the picture is left
// out; the report is shown, and after an exception the program goes on.
TEST(SivrelFaultSteps, AFaultInsideAStepOfTheReportSkipsThatStepOnly)
{
    const struct {
        const char* name;
        const char* exe;
        const char* variable;
        const char* command;
        const char* message;
        const char* section;
        bool logged;   // in the log file; else on stderr
        bool fatal;
    } cases[] = {
        {"log step, exception", QLY_QUILLORY, "QLY_FAULT_IN_FLOCK=1", "throw Survivable", "Survivable.", "15", false, false},
        {"log step, SIGSEGV", QLY_QUILLORY, "QLY_FAULT_IN_FLOCK=1", "segv", "Access violation at address", "15", false, true},
        {"screen picture, exception", QLY_QUILLORY_SHOT, "QLY_FAULT_IN_GRAB=1", "throw Survivable", "Survivable.", "706", true, false},
        {"SMTP send, exception", QLY_QUILLORY_SMTP, "QLY_FAULT_IN_CONNECT=9", "throw Survivable", "Survivable.", "16", true, false},
        {"SMTP send, SIGSEGV", QLY_QUILLORY_SMTP, "QLY_FAULT_IN_CONNECT=9", "segv", "Access violation at address", "16", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(c.exe, {QString::fromLatin1(c.variable)});
        program.Fire(c.command);
        const QString dialog = QStringLiteral("] ") + QString::fromLatin1(c.message);
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog") ) && program.Errors().contains(dialog); }, 40000))
            << program.Errors().toStdString();
        const QString skipped = QStringLiteral("[ERROR] - Section: %1 - A fatal signal (11) inside this step of the report; the step was skipped.")
                                    .arg(QString::fromLatin1(c.section));
        if (c.fatal)
            EXPECT_TRUE(program.Finished(40000));
        else
            QThread::msleep(500);
        const QString errors = program.Errors();
        EXPECT_TRUE(errors.contains(skipped)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("inside the exception reporter ended the program"))) << errors.toStdString();
        const QString line = QStringLiteral("2.5 Message: ") + QString::fromLatin1(c.message);
        if (c.logged) {
            const QStringList reports = Reports(program.Log());
            ASSERT_EQ(reports.size(), 1) << errors.toStdString();
            EXPECT_TRUE(reports[0].contains(line));
        } else {
            EXPECT_TRUE(errors.contains(QStringLiteral("SivrelLog 4.6.7\r\n")) && errors.contains(line)) << errors.toStdString();
        }
        if (c.fatal) {
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        } else {
            EXPECT_TRUE(program.Running()) << "the program goes on";
            // The mail's progress window is closed after a skipped send too.
            EXPECT_TRUE(WaitFor([&] { return !program.Windows().contains(QStringLiteral("SMTP.")); }, 10000));
            program.Fire("throw Again");
            EXPECT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog] Again.")); }, 40000))
                << program.Errors().toStdString();
        }
    }
}

// ---------------------------------------------------------------- the fault tables

namespace {

// The kinds of fault, each in the thread kinds it happens in. A pair's second fault runs other
// code than its first (another routine, another message), so that the two reports differ and
// the duplicate test keeps neither from the log.
struct FaultKind {
    const char* name;
    const char* first;
    const char* second;
    bool fatal;
};
const FaultKind FaultKinds[] = {
    {"SIGSEGV in the window thread", "segv", "segv2", true},
    {"SIGSEGV in a QThread", "segv-qthread", "segv-qthread2", true},
    {"SIGSEGV in a std::thread", "segv-thread", "segv-thread2", true},
    {"throw in the window thread", "throw First failure", "throw Second failure", false},
    {"throw in a QThread", "throw-qthread First failure", "throw-qthread Second failure", false},
    {"throw in a std::thread", "throw-thread First failure", "throw-thread Second failure", false},
    {"freeze of the window thread", "busy 3500", "busy2 3500", false},
};

// The message of the report a fired command makes.
QString MessageOf(const QString& command)
{
    if (command.startsWith(QLatin1String("segv")))
        return QStringLiteral("Access violation at address");
    if (command.startsWith(QLatin1String("busy")))
        return QStringLiteral("The application seems to be frozen.");
    return command.section(u' ', 1, -1) + u'.';
}

// The ways the log can fail.
enum class LogFailure { None, Locked, ReadOnly, Full, Fifo, LockedReadOnly, LockedFull };
const struct {
    LogFailure failure;
    const char* name;
} LogFailures[] = {
    {LogFailure::Locked, "locked"},
    {LogFailure::ReadOnly, "read-only"},
    {LogFailure::Full, "full"},
    {LogFailure::Fifo, "FIFO"},
    {LogFailure::LockedReadOnly, "locked and read-only"},
};
const char* NameOf(LogFailure failure)
{
    for (const auto& l : LogFailures)
        if (l.failure == failure)
            return l.name;
    return failure == LogFailure::LockedFull ? "locked and full" : "working";
}

// The answers in the dialog: OK, or its other button (Terminate or Restart, by the program copy).
enum class Answer { Ok, Terminate, Restart };
const struct {
    Answer answer;
    const char* name;
} Answers[] = {{Answer::Ok, "OK"}, {Answer::Terminate, "Terminate"}, {Answer::Restart, "Restart"}};

// The whole tables with QLY_FAULT_TABLE=full; otherwise a set in which every fault kind, step,
// way of failing and answer comes once (CI).
bool FullTable()
{
    return qgetenv("QLY_FAULT_TABLE") == "full";
}

// Whether a case runs: with QLY_FAULT_CASE set, those whose name holds its text; otherwise the
// whole table or the CI set.
bool CaseRuns(const QString& name, bool inCiSet)
{
    const QString only = qEnvironmentVariable("QLY_FAULT_CASE");
    if (!only.isEmpty())
        return name.contains(only);
    return FullTable() || inCiSet;
}

// A log failure set up in the log's folder before the program starts; undone when it goes.
class BrokenLog {
public:
    BrokenLog(LogFailure failure, const QString& folder, const QString& log) : m_failure(failure)
    {
        if (failure == LogFailure::ReadOnly || failure == LogFailure::LockedReadOnly || failure == LogFailure::Full
            || failure == LogFailure::LockedFull) {
            const bool full = failure == LogFailure::Full || failure == LogFailure::LockedFull;
            m_disk = std::make_unique<qlytest::SmallDisk>(folder, full ? 64 * 1024 : 1024 * 1024, !full);
            if (!m_disk->Mounted()) {
                m_skip = m_disk->Why();
                return;
            }
            if (full) {
                // Filled to the last byte.
                QFile filler(folder + QStringLiteral("/filler"));
                if (filler.open(QIODevice::WriteOnly)) {
                    const QByteArray block(4096, 'x');
                    while (filler.write(block) == block.size() && filler.flush()) {
                    }
                    filler.write("x", 1);
                    filler.flush();
                }
            }
        }
        if (failure == LogFailure::Fifo)
            ::mkfifo(QFile::encodeName(log).constData(), 0600);
        if (failure == LogFailure::Locked || failure == LogFailure::LockedReadOnly || failure == LogFailure::LockedFull) {
            m_holder.start(QStringLiteral("flock"), {folder, QStringLiteral("sleep"), QStringLiteral("600")});
            m_holder.waitForStarted(10000);
            QThread::msleep(300);
        }
    }
    ~BrokenLog()
    {
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.kill();
            m_holder.waitForFinished(5000);
        }
    }
    // Why this failure cannot be made here (empty when it is in place).
    QString Skip() const { return m_skip; }
    // Where a report goes: the stand-in beside the log when only the log fails, else stderr.
    bool StandInTakesReports() const { return m_failure == LogFailure::Locked || m_failure == LogFailure::Fifo; }
    bool LogTakesReports() const { return m_failure == LogFailure::None; }

private:
    LogFailure m_failure;
    std::unique_ptr<qlytest::SmallDisk> m_disk;
    QProcess m_holder;
    QString m_skip;
};

// What one case saw, for its line in the run.
struct Outcome {
    int fired = 0;
    int logged = 0;  // reports in the log or the stand-in
    int onStderr = 0;
    int shown = 0;
    QString end;
};

// Every "[fired] <command>" line of the program's stderr.
QStringList FiredCommands(const QString& errors)
{
    QStringList fired;
    for (const QString& line : errors.split(u'\n'))
        if (line.startsWith(QLatin1String("[fired] ")) && line != QLatin1String("[fired] windows"))
            fired << line.mid(8).trimmed();
    return fired;
}

// Reports whose mail step is over (the last step of every report with these options: the mail to
// a port nobody listens on fails, or its step is skipped).
int ReportsDone(const QString& errors)
{
    return int(errors.count(QStringLiteral("Message: \"[SMTP] The report was not sent."))
               + errors.count(QStringLiteral("Message: \"[SMTP] A fatal signal inside the mail step")));
}

// The reports written whole to stderr.
QStringList StderrReports(const QString& errors)
{
    return Reports(errors);
}

// The checks every case ends with: each fired fault's report is in a log file or on stderr and
// was shown; the program ended as the faults and the answer say (a restart started it again);
// no dialog stays.
void CheckCase(Program& program, const QStringList& fired, Answer answer, bool fatal, Outcome& outcome)
{
    const bool ends = fatal || answer != Answer::Ok;
    if (ends) {
        EXPECT_TRUE(program.Finished(120000)) << "the program ends\n" << program.Errors().toStdString();
    } else {
        QThread::msleep(300);
    }
    const QString errors = program.Errors();
    QStringList logged = Reports(program.Log()) + Reports(RegularFile(program.StandInFile()));
    const QStringList onStderr = StderrReports(errors);
    outcome.fired = int(fired.size());
    outcome.logged = int(logged.size());
    outcome.onStderr = int(onStderr.size());
    QStringList kept = logged + onStderr;
    QStringList shown = errors.split(u'\n').filter(QRegularExpression(QStringLiteral("^\\[dialog( from helper)?\\] ")));
    outcome.shown = int(shown.size());
    for (const QString& command : fired) {
        const QString message = MessageOf(command);
        // One report for each fired fault: kept, and shown.
        const auto keptAt = std::find_if(kept.begin(), kept.end(), [&](const QString& r) {
            return r.contains(QStringLiteral("2.5 Message: ") + message);
        });
        EXPECT_NE(keptAt, kept.end()) << command.toStdString() << " is in no log file and not on stderr\n" << errors.toStdString();
        if (keptAt != kept.end())
            kept.erase(keptAt);
        const auto shownAt = std::find_if(shown.begin(), shown.end(), [&](const QString& line) {
            return line.contains(QStringLiteral("] ") + message);
        });
        EXPECT_NE(shownAt, shown.end()) << command.toStdString() << " was not shown\n" << errors.toStdString();
        if (shownAt != shown.end())
            shown.erase(shownAt);
    }
    EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("inside the exception reporter ended the program"))) << errors.toStdString();
    if (ends) {
        if (answer == Answer::Ok) {
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit) << "the signal ends the program";
            outcome.end = QStringLiteral("ended by its signal");
        } else {
            EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.process.exitCode(), 1);
            // The program started again notes itself once it runs.
            const bool restarted = WaitFor([&] { return program.Pids().size() == 2; }, answer == Answer::Restart ? 30000 : 500);
            EXPECT_EQ(restarted, answer == Answer::Restart) << "pids: " << program.Pids().size();
            outcome.end = restarted ? QStringLiteral("ended, started again") : QStringLiteral("ended, exit code 1");
            // The program started again runs as the first did.
            if (restarted) {
                EXPECT_TRUE(WaitFor([&] { return ::kill(pid_t(program.Pids().last()), 0) == 0; }, 30000));
            }
            for (const qint64 pid : program.Pids().mid(1))
                ::kill(pid_t(pid), SIGKILL);
        }
        // No dialog stays: no helper (nor anything else of the program) runs on.
        EXPECT_TRUE(WaitFor([&] { return program.Others().isEmpty(); }, 10000))
            << "still running: " << program.Others().size();
    } else {
        EXPECT_TRUE(program.Running()) << "the program goes on";
        const QStringList windows = program.Windows();
        EXPECT_FALSE(windows.contains(QStringLiteral("Error."))) << windows.join(u'|').toStdString();
        EXPECT_FALSE(windows.contains(QStringLiteral("<no answer>")));
        EXPECT_TRUE(program.Others().isEmpty()) << "a helper stays";
        outcome.end = QStringLiteral("goes on, no dialog open");
    }
}

// The failed checks of the running test so far.
int FailedChecks()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

void PrintCase(const QString& table, const QString& name, const Outcome& o, bool passed)
{
    std::printf("[case] %s | %s | fired %d | kept in a log file %d, on stderr %d | shown %d | %s | %s\n",
                table.toUtf8().constData(), name.toUtf8().constData(), o.fired, o.logged, o.onStderr, o.shown,
                o.end.toUtf8().constData(), passed ? "passed" : "FAILED");
    std::fflush(stdout);
}

// The program started, its window thread answering.
bool Ready(Program& program)
{
    return !program.Windows().contains(QStringLiteral("<no answer>"));
}

} // namespace

// Two faults, the second fired while the first one's dialog is open (shown for 1.5 s; 6 s when the
// second is a freeze): every kind
// of fault in every thread kind as the first and as the second. Both are logged and shown, and
// the program ends (a fatal signal, Terminate, Restart) only after both; no dialog stays.
TEST(SivrelFaultTable, EveryPairOfFaults)
{
    const int kinds = int(std::size(FaultKinds));
    for (int i = 0; i < kinds; ++i) {
        for (int j = 0; j < kinds; ++j) {
            for (int a = 0; a < 3; ++a) {
                const FaultKind& first = FaultKinds[i];
                const FaultKind& second = FaultKinds[j];
                const Answer answer = Answers[a].answer;
                const QString name = QStringLiteral("%1, then %2 | %3").arg(QLatin1String(first.name), QLatin1String(second.name),
                                                                             QLatin1String(Answers[a].name));
                // CI: every kind once as the first and once as the second (an exception inside the
                // dialog of one of the window thread among them), the answers in turn.
                static const int CiSecond[] = {2, 6, 4, 3, 0, 1, 5};
                if (!CaseRuns(name, j == CiSecond[i] && a == i % 3))
                    continue;
                SCOPED_TRACE(name.toStdString());
                const int failedBefore = FailedChecks();
                Outcome outcome;
                {
                    // A freeze becomes a report once the window has not answered for 2 s: the
                    // first dialog stays open until then, so that an answer that ends the
                    // program does not come before the freeze is one.
                    const bool freeze = QByteArray(second.second).startsWith("busy");
                    Program program(answer == Answer::Terminate ? QLY_QUILLORY_FAULTS_TERMINATE : QLY_QUILLORY_FAULTS,
                                    {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=") + (freeze ? "6000" : "1500"),
                                     QStringLiteral("QLY_SIVREL_AUTOANSWER_BUTTON=") + (answer == Answer::Ok ? "ok" : "terminate"),
                                     QStringLiteral("QLY_SIVREL_AUTOANSWER_REQUEST=Zweimal geklickt.")});
                    ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
                    // The freeze watch looks for the window once the window thread answers it: it
                    // is given that time before a freeze comes first.
                    if (QByteArray(first.first).startsWith("busy"))
                        QThread::msleep(2000);
                    program.Fire(first.first);
                    // The second while the first one's dialog is open.
                    ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog")); }, 60000))
                        << program.Errors().toStdString();
                    QThread::msleep(200);
                    program.Fire(second.second);
                    // Each fault that fired makes one report: wait until all are over (or the
                    // program has ended). A fault of the window thread held in a fatal signal's
                    // handler never fires; a freeze fired while the window is still frozen by the
                    // first is the same freeze (the window does not answer in between).
                    const bool oneFreeze = QByteArray(first.first).startsWith("busy") && freeze;
                    const int due = oneFreeze ? 1 : 2;
                    WaitFor([&] {
                        if (!program.Running())
                            return true;
                        const QString errors = program.Errors();
                        const QStringList fired = FiredCommands(errors);
                        return fired.size() == 2 && ReportsDone(errors) >= due;
                    }, 120000);
                    QStringList fired = FiredCommands(program.Errors());
                    if (oneFreeze)
                        fired = fired.mid(0, 1);
                    EXPECT_GE(fired.size(), 1);
                    bool fatal = false;
                    for (const QString& f : fired)
                        fatal = fatal || f.startsWith(QLatin1String("segv"));
                    CheckCase(program, fired, answer, fatal, outcome);
                }
                PrintCase(QStringLiteral("pair"), name, outcome, FailedChecks() == failedBefore);
            }
        }
    }
}

// A fault inside each guarded step of a report (the pipeline's own list), the log failing in
// each way, and each answer: the step is skipped, the report reaches the log, the stand-in or
// stderr (the dialog says which), and the program goes on or ends as answered; no dialog stays.
TEST(SivrelFaultTable, AFaultInEveryStepWithEveryLogFailureAndEveryAnswer)
{
    const int steps = int(std::size(excreport::SivrelGuardedSteps));
    const int failures = int(std::size(LogFailures));
    for (int s = 0; s < steps; ++s) {
        for (int f = 0; f < failures; ++f) {
            for (int a = 0; a < 3; ++a) {
                const auto& step = excreport::SivrelGuardedSteps[s];
                const Answer answer = Answers[a].answer;
                const QString name = QStringLiteral("fault in the %1 step (%2) | log %3 | %4")
                                         .arg(QLatin1String(step.Name), QLatin1String(step.Section),
                                              QLatin1String(LogFailures[f].name), QLatin1String(Answers[a].name));
                // CI: every step once, the ways of failing and the answers in turn.
                if (!CaseRuns(name, f == s % failures && a == s % 3))
                    continue;
                SCOPED_TRACE(name.toStdString());
                const int failedBefore = FailedChecks();
                Outcome outcome;
                BrokenLog* broken = nullptr; // owned by the program, gone before its folder
                QString skip;
                {
                    Program program(answer == Answer::Terminate ? QLY_QUILLORY_FAULTS_TERMINATE : QLY_QUILLORY_FAULTS,
                                    {QStringLiteral("QLY_SIVREL_FAULT_STEP=") + QLatin1String(step.Section),
                                     QStringLiteral("QLY_SIVREL_AUTOANSWER_COPY=1"),
                                     QStringLiteral("QLY_SIVREL_AUTOANSWER_BUTTON=") + (answer == Answer::Ok ? "ok" : "terminate"),
                                     QStringLiteral("QLY_SIVREL_AUTOANSWER_REQUEST=Schritt für Schritt.")},
                                    [&](Program& p) {
                                        auto made = std::make_shared<BrokenLog>(LogFailures[f].failure, p.Folder(), p.LogFile());
                                        broken = made.get();
                                        p.Attached = made;
                                        skip = made->Skip();
                                    });
                    if (!skip.isEmpty()) {
                        std::printf("[case] step | %s | skipped: %s\n", name.toUtf8().constData(), skip.toUtf8().constData());
                        continue;
                    }
                    ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
                    program.Fire("throw Step failure");
                    WaitFor([&] { return !program.Running() || ReportsDone(program.Errors()) >= 1; }, 120000);
                    const QString errors = program.Errors();
                    // The step ran and was skipped.
                    EXPECT_TRUE(errors.contains(QStringLiteral("[ERROR] - Section: %1 - A fatal signal (11) inside this step "
                                                               "of the report; the step was skipped.")
                                                    .arg(QLatin1String(step.Section))))
                        << errors.toStdString();
                    // Where the report went, and the dialog says so.
                    const bool logStep = QByteArray(step.Section) == "15";
                    const QString dialog = errors.split(u'\n').filter(QStringLiteral("[dialog] Step failure.")).value(0);
                    if (!logStep && broken->LogTakesReports()) {
                        EXPECT_EQ(Reports(program.Log()).size(), 1);
                    } else if (!logStep && broken->StandInTakesReports()) {
                        EXPECT_EQ(Reports(RegularFile(program.StandInFile())).size(), 1) << errors.toStdString();
                        EXPECT_TRUE(dialog.contains(program.StandInFile())) << dialog.toStdString();
                    } else {
                        EXPECT_GE(StderrReports(errors).size(), 1) << errors.toStdString();
                        EXPECT_TRUE(dialog.contains(QStringLiteral("Fehlerausgabe (stderr)"))) << dialog.toStdString();
                    }
                    CheckCase(program, {QStringLiteral("throw Step failure")}, answer, false, outcome);
                }
                PrintCase(QStringLiteral("step"), name, outcome, FailedChecks() == failedBefore);
            }
        }
    }
}

// ---------------------------------------------------------------- faults met before, from outside
// QLY_FAULT_RUNS sets how often each runs (20 by hand).

// A worker's SIGSEGV, and 300 ms later, while its dialog is open, an exception in the window
// thread or in another worker: both reports are logged and shown before the process ends.
TEST(SivrelFaultSteps, AnExceptionWhileAFatalReportIsOpenIsLoggedAndShownBeforeTheEnd)
{
    for (const char* second : {"throw Second failure", "throw-thread Second failure"}) {
        for (int run = 0; run < Runs(); ++run) {
            SCOPED_TRACE(std::string(second) + " run " + std::to_string(run));
            const int failedBefore = FailedChecks();
            Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=1500")});
            ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
            program.Fire("segv-thread");
            QThread::msleep(300);
            program.Fire(second);
            ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
            Outcome outcome;
            CheckCase(program, {QStringLiteral("segv-thread"), QString::fromLatin1(second)}, Answer::Ok, true, outcome);
            EXPECT_EQ(outcome.logged, 2) << program.Errors().toStdString();
            PrintCase(QStringLiteral("fatal report open, then an exception"), QStringLiteral("%1 | run %2").arg(QLatin1String(second)).arg(run),
                      outcome, FailedChecks() == failedBefore);
        }
    }
}

// The program's stderr is a pipe whose reader is gone: the reporter's lines there fail, and the
// program goes on (a second report is logged after the first).
TEST(SivrelFaultSteps, AStderrNobodyReadsDoesNotEndTheProgram)
{
    Program program(QLY_QUILLORY, {}, [](Program& p) {
        // A private runtime folder: the toolkit's start-up has nothing to warn of.
        const QString runtime = p.home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        QProcessEnvironment env = p.process.processEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        p.process.setProcessEnvironment(env);
        p.process.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDERR_FILENO);
                ::close(ends[1]);
            }
        });
    });
    // The window thread's answers go to stderr, and nobody reads them: the log tells. A program
    // that has ended takes no command (the pipe of commands has no reader then).
    const auto fire = [&](const char* command) {
        const QByteArray fifo = QFile::encodeName(program.home.filePath(QStringLiteral("faults")));
        int fd = -1;
        WaitFor([&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 || program.Finished(50); },
                60000);
        if (fd < 0)
            return false;
        const QByteArray line = QByteArray(command) + '\n';
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
        ::close(fd);
        return written;
    };
    ASSERT_TRUE(fire("throw First failure")) << "ended: exit code " << program.process.exitCode();
    ASSERT_TRUE(WaitFor([&] { return Reports(program.Log()).size() == 1 || program.Finished(50); }, 60000));
    ASSERT_TRUE(fire("throw Second failure")) << "ended: exit code " << program.process.exitCode();
    EXPECT_TRUE(WaitFor([&] { return Reports(program.Log()).size() == 2 || program.Finished(50); }, 60000));
    ASSERT_TRUE(program.Running()) << "ended: exit status " << program.process.exitStatus() << ", code "
                                   << program.process.exitCode();
    EXPECT_EQ(Reports(program.Log()).size(), 2);
}

// The program is ended (a logout's SIGTERM or SIGHUP, Ctrl+C) while a report's dialog is open and
// another report waits behind it: the waiting one is on stderr from the moment it waits, and in
// the log when the process has gone.
TEST(SivrelFaultSteps, AnEndingSignalKeepsTheReportsWaitingBehindAnOpenDialog)
{
    const struct {
        const char* second;
        int signal;
    } cases[] = {{"segv-thread", SIGTERM}, {"throw-thread Second failure", SIGHUP}, {"throw Second failure", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " then signal " + std::to_string(c.signal));
        // Nobody answers the first dialog.
        Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=600000")});
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        program.Fire("throw First failure");
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("] First failure")); }, 60000))
            << program.Errors().toStdString();
        program.Fire(c.second);
        const QString second = MessageOf(QString::fromLatin1(c.second));
        // The waiting report's text on stderr. A fatal signal's handler notes at once only what it
        // can (the signal, the thread, the frames); the report's text follows when the fault
        // thread takes the report over, which on a busy machine may be a good while later.
        const auto waitingText = [&] {
            const QString errors = program.Errors();
            const qsizetype note = errors.indexOf(QStringLiteral("A report waits behind another one"));
            return note >= 0 && errors.indexOf(QStringLiteral("2.5 Message: ") + second, note) > note;
        };
        ASSERT_TRUE(WaitFor(waitingText, 60000)) << "no waiting report's text of the second fault on stderr within 60 s\n"
                                                 << program.Errors().toStdString();
        ::kill(pid_t(program.process.processId()), c.signal);
        ASSERT_TRUE(program.Finished(60000)) << program.Errors().toStdString();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 2) << program.Log().toStdString() << program.Errors().toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: First failure")));
        EXPECT_TRUE(reports[1].contains(QStringLiteral("2.5 Message: ") + second)) << reports[1].toStdString();
        EXPECT_TRUE(reports[1].contains(QStringLiteral("the program was ended while it waited"))) << reports[1].toStdString();
    }
}

// Neither the log nor the stand-in can take the report, or the log is a pipe: the report goes
// to the stand-in or whole to stderr, and its dialog says where; a fatal signal's as well as an
// exception's.
TEST(SivrelFaultSteps, AReportThatNoLogTakesGoesToStderrAndTheDialogSaysSo)
{
    const LogFailure failures[] = {LogFailure::LockedReadOnly, LogFailure::LockedFull, LogFailure::ReadOnly, LogFailure::Fifo};
    // Once each in CI.
    const int runs = qEnvironmentVariableIsSet("QLY_FAULT_RUNS") ? Runs() : 1;
    for (const LogFailure failure : failures) {
        for (const char* command : {"segv", "throw Nowhere to go"}) {
            for (int run = 0; run < runs; ++run) {
                const QString name = QStringLiteral("log %1 | %2 | run %3").arg(QLatin1String(NameOf(failure)), QLatin1String(command)).arg(run);
                SCOPED_TRACE(name.toStdString());
                const int failedBefore = FailedChecks();
                BrokenLog* broken = nullptr;
                QString skip;
                Program program(QLY_QUILLORY, {}, [&](Program& p) {
                    auto made = std::make_shared<BrokenLog>(failure, p.Folder(), p.LogFile());
                    broken = made.get();
                    p.Attached = made;
                    skip = made->Skip();
                });
                if (!skip.isEmpty()) {
                    std::printf("[case] no log | %s | skipped: %s\n", name.toUtf8().constData(), skip.toUtf8().constData());
                    continue;
                }
                ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
                program.Fire(command);
                const bool fatal = QByteArray(command) == "segv";
                const QString message = MessageOf(QString::fromLatin1(command));
                ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("] ") + message); }, 60000))
                    << program.Errors().toStdString();
                const QString dialog = program.Errors().split(u'\n').filter(QStringLiteral("] ") + message).value(0);
                if (broken->StandInTakesReports())
                    EXPECT_TRUE(dialog.contains(QStringLiteral("Der Bericht wurde in \"%1\" gespeichert.").arg(program.StandInFile())))
                        << dialog.toStdString();
                else
                    EXPECT_TRUE(dialog.contains(QStringLiteral("Er wurde vollständig in die Fehlerausgabe (stderr) des Programms geschrieben.")))
                        << dialog.toStdString();
                Outcome outcome;
                CheckCase(program, {QString::fromLatin1(command)}, Answer::Ok, fatal, outcome);
                EXPECT_EQ(outcome.logged + outcome.onStderr, 1) << program.Errors().toStdString();
                PrintCase(QStringLiteral("no log"), name, outcome, FailedChecks() == failedBefore);
            }
        }
    }
}

// No log takes the report, and stderr is /dev/null (as a desktop launcher starts a program) or a
// file: the dialog says the report is on stderr only when stderr keeps it, else that it could not
// be kept anywhere.
TEST(SivrelFaultSteps, AReportThatNoLogTakesIsSaidToBeOnStderrOnlyWhenStderrKeepsIt)
{
    const struct {
        const char* stderrTo; // empty: a file of the case's own
        const char* note;
    } cases[] = {{"/dev/null", "Der Bericht konnte nirgends gespeichert werden"},
                 {"", "Er wurde vollständig in die Fehlerausgabe (stderr) des Programms geschrieben."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.stderrTo ? c.stderrTo : "a file");
        QString skip;
        QByteArray stderrFile;
        // The dialog stays open: its note is read from the window.
        Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=600000")}, [&](Program& p) {
            auto broken = std::make_shared<BrokenLog>(LogFailure::ReadOnly, p.Folder(), p.LogFile());
            skip = broken->Skip();
            p.Attached = broken;
            QProcessEnvironment env = p.process.processEnvironment();
            env.insert(QStringLiteral("QLY_FAULT_OUT"), p.home.filePath(QStringLiteral("preload-out")));
            p.process.setProcessEnvironment(env);
            stderrFile = *c.stderrTo ? QByteArray(c.stderrTo) : QFile::encodeName(p.home.filePath(QStringLiteral("stderr.txt")));
            p.process.setChildProcessModifier([file = stderrFile.constData()] {
                const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (fd >= 0) {
                    ::dup2(fd, STDERR_FILENO);
                    ::close(fd);
                }
            });
        });
        if (!skip.isEmpty())
            GTEST_SKIP() << "a read-only log folder: " << skip.toStdString();
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        program.Fire("throw Nowhere to go");
        QString texts;
        ASSERT_TRUE(WaitFor(
            [&] {
                const qsizetype before = program.Errors().count(QStringLiteral("[texts]"));
                program.Fire("texts");
                WaitFor([&] { return program.Errors().count(QStringLiteral("[texts]")) > before; }, 10000);
                texts = program.Errors().section(QStringLiteral("[texts]"), -1).section(u'\n', 0, 0);
                return texts.contains(QStringLiteral("Nowhere to go"));
            },
            60000))
            << program.Errors().toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.note))) << texts.toStdString();
        const QString onStderr = *c.stderrTo ? QString() : ReadFile(QFile::decodeName(stderrFile));
        EXPECT_EQ(onStderr.contains(QStringLiteral("Nowhere to go")), !*c.stderrTo) << onStderr.toStdString();
        EXPECT_TRUE(program.Log().isEmpty() && program.StandIn().isEmpty());
    }
}

// Two worker SIGSEGVs at once, Terminate chosen in the first report while the second one's handler
// is held at its first step (until that answer): the second is made and shown too before the program ends (these
// options' duplicate test keeps it from the log: it is the first one's twin).
TEST(SivrelFaultSteps, TerminateInTheFirstOfTwoFatalReportsKeepsTheSecond)
{
    Program program(QLY_QUILLORY_FAULTS_TERMINATE,
                    {QStringLiteral("QLY_SIVREL_AUTOANSWER_BUTTON=terminate"), QStringLiteral("QLY_FAULT_SLOW_HANDLER=answer")});
    ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
    program.Fire("segv-threads 2");
    ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
    const QString errors = program.Errors();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 1);
    EXPECT_EQ(errors.count(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] Access violation at address"))), 2)
        << errors.toStdString();
    EXPECT_EQ(Reports(program.Log()).size(), 1) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("[preload] no answer"))) << errors.toStdString();
    EXPECT_TRUE(WaitFor([&] { return program.Others().isEmpty(); }, 10000)) << "still running: " << program.Others().size();
}

// Three exceptions answered, then two worker SIGSEGVs at once, Restart chosen in the first
// (the button shows from the fourth report on): all five are logged and shown, then the program
// is started again. Also when the second fault's handler is held at its first step by the preload
// until the first report was answered.
TEST(SivrelFaultSteps, RestartInTheFirstOfTwoFatalReportsKeepsTheSecond)
{
    for (const char* hold : {"0", "answer"})
    for (int run = 0; run < Runs(); ++run) {
        SCOPED_TRACE(std::string("second handler held: ") + hold + ", run " + std::to_string(run));
        const int failedBefore = FailedChecks();
        Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_BUTTON=terminate"),
                                       QStringLiteral("QLY_FAULT_SLOW_HANDLER=") + QLatin1String(hold)});
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        QStringList fired;
        for (const char* command : {"throw One", "throw Two", "throw Three"}) {
            program.Fire(command);
            ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog] ") + MessageOf(QString::fromLatin1(command))); },
                                60000))
                << program.Errors().toStdString();
            fired << QString::fromLatin1(command);
        }
        EXPECT_TRUE(WaitFor([&] { return Reports(program.Log()).size() == 3; }, 10000));
        program.Fire("segv-threads 2");
        ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
        fired << QStringLiteral("segv") << QStringLiteral("segv");
        Outcome outcome;
        CheckCase(program, fired, Answer::Restart, true, outcome);
        EXPECT_EQ(Reports(program.Log()).size(), 5) << program.Errors().toStdString();
        EXPECT_FALSE(program.Errors().contains(QStringLiteral("[preload] no answer"))) << program.Errors().toStdString();
        PrintCase(QStringLiteral("restart with a fatal report queued"),
                  QStringLiteral("second handler held: %1, run %2").arg(QLatin1String(hold)).arg(run), outcome,
                  FailedChecks() == failedBefore);
    }
}

// The thread of the program that is in its SIGSEGV handler (the only place where the program
// blocks that signal); 0 when there is none.
static pid_t ThreadInSegvHandler(qint64 pid)
{
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = ReadFile(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        const QRegularExpressionMatch blocked = QRegularExpression(QStringLiteral("^SigBlk:\\s*([0-9a-f]+)$"),
                                                                   QRegularExpression::MultilineOption).match(status);
        if (blocked.hasMatch() && (blocked.captured(1).toULongLong(nullptr, 16) >> (SIGSEGV - 1)) & 1)
            return pid_t(task.toInt());
    }
    return 0;
}

// Another fatal signal sent to a thread (tgkill) while it is still in its SIGSEGV handler, with
// the first report's dialog open: that signal gets a report of its own, both are logged and shown,
// and after OK the program ends with no report left waiting (nothing "given up").
TEST(SivrelFaultSteps, AFatalSignalSentToAThreadInItsFaultHandlerGetsAReportOfItsOwn)
{
    const struct {
        const char* command;
        int signal;
        const char* message;
    } cases[] = {
        {"segv", SIGABRT, "Signal SIGABRT (6) sent by another process (PID "},
        {"segv-thread", SIGBUS, "Signal SIGBUS (7) sent by another process (PID "},
    };
    const QRegularExpression dialog(QStringLiteral("\\[dialog( from helper)?\\] "));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", then signal " + std::to_string(c.signal));
        Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=5000")});
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        program.Fire(c.command);
        ASSERT_TRUE(WaitFor([&] { return program.Errors().count(dialog) == 1; }, 60000)) << program.Errors().toStdString();
        const pid_t thread = ThreadInSegvHandler(program.Pid());
        ASSERT_NE(thread, 0) << "no thread in its fault handler\n" << program.Errors().toStdString();
        ASSERT_EQ(::syscall(SYS_tgkill, pid_t(program.Pid()), thread, c.signal), 0) << std::strerror(errno);
        ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        const QString errors = program.Errors();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 2) << errors.toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: Access violation at address"))) << reports[0].toStdString();
        EXPECT_TRUE(reports[1].contains(QStringLiteral("2.5 Message: ") + QLatin1String(c.message))) << reports[1].toStdString();
        EXPECT_EQ(errors.count(dialog), 2) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] ") + QRegularExpression::escape(QLatin1String(c.message)))))
            << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
        EXPECT_TRUE(WaitFor([&] { return program.Others().isEmpty(); }, 10000)) << "still running: " << program.Others().size();
    }
}

// The program's window thread waits in its event loop (poll) and no library has been loaded for a
// while: a signal sent now does not meet it inside the dynamic loader, whose lock the report would
// wait for in vain (a report made from such a moment is given up after 30 s).
static bool WaitsInItsEventLoop(qint64 pid)
{
    qsizetype before = -1;
    bool idle = false;
    return WaitFor(
        [&] {
            if (idle)
                return true;
            QThread::msleep(400);
            const qsizetype mapped = ReadFile(QStringLiteral("/proc/%1/maps").arg(pid)).count(u'\n');
            const bool polling = ReadFile(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid)).startsWith(QLatin1String("7 "));
            idle = mapped == before && polling;
            before = mapped;
            return idle;
        },
        30000);
}

// A fatal signal sent to the program (kill, tgkill) is no fault of its code: the report says who
// sent which signal, and makes up no address that was read or written (a SIGABRT too; abort()
// keeps its own text). A real fault keeps its text, also a call to where nothing is mapped (no
// code there for the call stack's unwinder to read) and a fault in a routine whose return address
// points where nothing is mapped (the unwinder reads no further, the report has the frames before);
// a general-protection fault names no address either.
TEST(SivrelFaultSteps, AFatalSignalSentFromOutsideIsReportedAsSentNotAsAFault)
{
    const QString sender = QStringLiteral("sent by another process (PID %1).").arg(::getpid());
    const struct {
        const char* name;
        int signal; // 0: the fault command
        bool toMainThreadOnly; // tgkill to the window thread, else kill to the process
        QString message;
        const char* type;
    } cases[] = {
        {"kill SIGSEGV", SIGSEGV, false, QStringLiteral("Signal SIGSEGV (11) ") + sender, "excreport::EExternal"},
        {"kill SIGBUS", SIGBUS, false, QStringLiteral("Signal SIGBUS (7) ") + sender, "excreport::EExternal"},
        {"kill SIGFPE", SIGFPE, false, QStringLiteral("Signal SIGFPE (8) ") + sender, "excreport::EExternal"},
        {"kill SIGILL", SIGILL, false, QStringLiteral("Signal SIGILL (4) ") + sender, "excreport::EExternal"},
        {"kill SIGABRT", SIGABRT, false, QStringLiteral("Signal SIGABRT (6) ") + sender, "excreport::EExternal"},
        {"tgkill SIGSEGV", SIGSEGV, true, QStringLiteral("Signal SIGSEGV (11) ") + sender, "excreport::EExternal"},
        {"a write through null", 0, false, QStringLiteral("Access violation at address "), "excreport::EAccessViolation"},
        {"a call to an unmapped address", -1, false, QStringLiteral("Access violation at address 0000000012345678."),
         "excreport::EAccessViolation"},
        {"a read of a non-canonical address", -2, false, QStringLiteral("Access violation at address "),
         "excreport::EAccessViolation"},
        {"a write below a return address where nothing is mapped", -3, false, QStringLiteral("Access violation at address "),
         "excreport::EAccessViolation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(QLY_QUILLORY);
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        const pid_t pid = pid_t(program.Pid());
        ASSERT_TRUE(WaitsInItsEventLoop(pid)) << "the window thread never waited in its event loop";
        if (c.signal == -1)
            program.Fire("call-unmapped");
        else if (c.signal == -2)
            program.Fire("read-noncanonical");
        else if (c.signal == -3)
            program.Fire("return-unmapped");
        else if (!c.signal)
            program.Fire("segv");
        else if (c.toMainThreadOnly)
            ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, c.signal), 0) << std::strerror(errno);
        else
            ASSERT_EQ(::kill(pid, c.signal), 0) << std::strerror(errno);
        ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        const QString errors = program.Errors();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 1) << errors.toStdString();
        const QString message = reports[0].split(u'\n').filter(QStringLiteral("2.5 Message:")).value(0).trimmed();
        EXPECT_TRUE(message.startsWith(QStringLiteral("2.5 Message: ") + c.message)) << message.toStdString();
        if (c.signal > 0) {
            EXPECT_FALSE(message.contains(QStringLiteral(" of address "))) << message.toStdString();
        } else if (!c.signal || c.signal == -3) {
            EXPECT_TRUE(message.endsWith(QStringLiteral("Write of address 0000000000000000."))) << message.toStdString();
            // The call stack starts at the routine that wrote.
            const QString first = reports[0].section(QStringLiteral("Call Stack Information:"), 1).split(u'\n')
                                      .filter(QRegularExpression(QStringLiteral("^\\|[0-9A-F]{16}\\|"))).value(0);
            EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral("\\|FaultPreloadWriteThroughNull *\\|")))) << reports[0].toStdString();
        } else if (c.signal == -2) {
            // The kernel gives no address for such a fault: none is made up.
            EXPECT_TRUE(message.endsWith(QStringLiteral("General protection fault (the address accessed is not known).")))
                << message.toStdString();
        }
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.4 Type   : ") + QLatin1String(c.type))) << reports[0].toStdString();
        EXPECT_TRUE(errors.contains(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] ") + QRegularExpression::escape(c.message))))
            << errors.toStdString();
    }
}

// A signal sent to a thread while its fault handler reads the call stack (the unwinder is about to
// fault at a return address where nothing is mapped): the sent signal gets its own report, and
// the first fault is still reported as what it was (the unwinder's later fault returns to its
// reading, and the sent signal's handler notes nothing over the first fault's note). In the
// window thread and in a worker.
TEST(SivrelFaultSteps, ASignalSentWhileTheHandlerReadsTheCallStackLeavesTheFirstFaultsReport)
{
    for (const char* command : {"return-unmapped-sent", "return-unmapped-sent-thread"}) {
        SCOPED_TRACE(command);
        Program program(QLY_QUILLORY);
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        ASSERT_TRUE(WaitsInItsEventLoop(program.Pid())) << "the window thread never waited in its event loop";
        program.Fire(command);
        ASSERT_TRUE(program.Finished(120000)) << program.Errors().toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        const QString errors = program.Errors();
        ASSERT_TRUE(errors.contains(QStringLiteral("[preload] SIGFPE sent inside the unwinder"))) << errors.toStdString();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 2) << errors.toStdString();
        QStringList messages;
        for (const QString& report : reports)
            messages << report.split(u'\n').filter(QStringLiteral("2.5 Message:")).value(0).trimmed();
        const auto written = std::find_if(reports.begin(), reports.end(), [](const QString& r) {
            return r.contains(QRegularExpression(QStringLiteral("2.5 Message: Access violation at address [0-9A-F]+\\. Write of address 0000000000000000\\.")));
        });
        ASSERT_NE(written, reports.end()) << "the write through null is not reported: " << messages.join(u'\n').toStdString();
        const QString first = written->section(QStringLiteral("Call Stack Information:"), 1).split(u'\n')
                                  .filter(QRegularExpression(QStringLiteral("^\\|[0-9A-F]{16}\\|"))).value(0);
        EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral("\\|FaultPreloadWriteThroughNull *\\|")))) << written->toStdString();
        EXPECT_EQ(messages.filter(QStringLiteral("Signal SIGFPE (8) sent by this process.")).size(), 1) << messages.join(u'\n').toStdString();
        EXPECT_EQ(errors.count(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] "))), 2) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
    }
}

// The thread of the program with that name (the reporter names its own); 0 when there is none.
static pid_t ThreadNamed(qint64 pid, const QString& name)
{
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (ReadFile(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task)).trimmed() == name)
            return pid_t(task.toInt());
    return 0;
}

// A fatal signal sent to one of the reporter's own threads (its fault thread, its report thread)
// is no fault of theirs: the window thread takes it and reports it as sent. While the window
// thread is in that signal's handler itself (its report's dialog open), the signal waits there
// and stderr says so: the open dialog is answered as usual, and no report is made twice.
TEST(SivrelFaultSteps, AFatalSignalSentToTheReportersOwnThreadsIsReportedAsSent)
{
    const QString sent = QStringLiteral("sent by another process (PID %1).").arg(::getpid());
    const QRegularExpression dialog(QStringLiteral("\\[dialog( from helper)?\\] "));
    const struct {
        const char* thread;
        int signal;
    } idle[] = {{"sivrel-fault", SIGSEGV}, {"sivrel-report", SIGBUS}};
    for (const auto& c : idle) {
        SCOPED_TRACE(std::string("idle program, signal ") + std::to_string(c.signal) + " to " + c.thread);
        Program program(QLY_QUILLORY);
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        ASSERT_TRUE(WaitsInItsEventLoop(program.Pid())) << "the window thread never waited in its event loop";
        const pid_t thread = ThreadNamed(program.Pid(), QString::fromLatin1(c.thread));
        ASSERT_NE(thread, 0) << "no thread " << c.thread;
        ASSERT_EQ(::syscall(SYS_tgkill, pid_t(program.Pid()), thread, c.signal), 0) << std::strerror(errno);
        ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        const QString errors = program.Errors();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 1) << errors.toStdString();
        const QString message = QStringLiteral("Signal %1 (%2) ").arg(QLatin1String(c.signal == SIGSEGV ? "SIGSEGV" : "SIGBUS")).arg(c.signal) + sent;
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: ") + message)) << reports[0].toStdString();
        EXPECT_EQ(errors.count(dialog), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("passed on to the window thread."))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("inside the exception reporter"))) << errors.toStdString();
    }

    // kill twice, the second while the first report's dialog is open, and tgkill to the fault
    // thread then: the dialog stays open (the reporter's own answer would come after 10 minutes)
    // until the program has told of both signals; then the preload answers it.
    SCOPED_TRACE("kill, then kill and tgkill to the fault thread while the dialog is open");
    const QTemporaryDir gate;
    const QString answerNow = gate.filePath(QStringLiteral("answer"));
    Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=600000"), QStringLiteral("QLY_FAULT_ANSWER_WHEN=") + answerNow});
    ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
    const pid_t pid = pid_t(program.Pid());
    ASSERT_TRUE(WaitsInItsEventLoop(pid)) << "the window thread never waited in its event loop";
    const pid_t faultThread = ThreadNamed(pid, QStringLiteral("sivrel-fault"));
    ASSERT_NE(faultThread, 0) << "no fault thread";
    ASSERT_EQ(::kill(pid, SIGSEGV), 0) << std::strerror(errno);
    ASSERT_TRUE(WaitFor([&] { return program.Errors().count(dialog) == 1; }, 60000)) << program.Errors().toStdString();
    ASSERT_EQ(::kill(pid, SIGSEGV), 0) << std::strerror(errno);
    ASSERT_EQ(::syscall(SYS_tgkill, pid, faultThread, SIGSEGV), 0) << std::strerror(errno);
    // Each signal is told of on stderr: passed on to the window thread, or (the second kill on a
    // thread of the program's own) its report waiting behind the open one.
    ASSERT_TRUE(WaitFor(
        [&] {
            const QString e = program.Errors();
            return e.contains(QStringLiteral("passed on to the window thread, which is in the handler of this signal itself"))
                   && e.count(QStringLiteral("passed on to the window thread")) + e.count(QStringLiteral("waits behind another report")) >= 2;
        },
        60000))
        << program.Errors().toStdString();
    const QString answers = program.home.filePath(QStringLiteral("answers"));
    ASSERT_TRUE(ReadFile(answers).isEmpty()) << "the dialog was answered before the test answered it";
    QFile(answerNow).open(QIODevice::WriteOnly);
    ASSERT_TRUE(program.Finished(120000)) << program.Errors().toStdString();
    EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    const QString errors = program.Errors();
    const QStringList reports = Reports(program.Log());
    // The second kill lands on any thread that does not block the signal: one of the program's
    // own gets a report of its own, one of the reporter's passes it on as the tgkill does.
    ASSERT_GE(reports.size(), 1) << errors.toStdString();
    EXPECT_LE(reports.size(), 2) << errors.toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: Signal SIGSEGV (11) ") + sent)) << reports[0].toStdString();
    EXPECT_EQ(errors.count(dialog), reports.size()) << "each report shown once\n" << errors.toStdString();
    EXPECT_EQ(ReadFile(answers).size(), reports.size()) << "each dialog answered\n" << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("passed on to the window thread, which is in the handler of this signal itself")))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("inside the exception reporter"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
}

// The program is ended (SIGTERM) while a fatal report's dialog is open and a second report waits
// behind it; then the dialog fails (its window's process is gone, as when the display goes). The
// end keeps the waiting report as far as it is known, and that report is not made again after the
// dialog: each report is in the log once. The preload holds the signal's own end, so the second
// report gets all the time it would need; the process ends by the fatal signal's course.
TEST(SivrelFaultSteps, AReportTheEndKeptWhileItWaitedIsNotMadeAgainAfterTheDialogFails)
{
    for (const char* second : {"segv-thread", "throw-thread Second failure"}) {
        SCOPED_TRACE(second);
        Program program(QLY_QUILLORY, {QStringLiteral("QLY_SIVREL_AUTOANSWER_MS=600000"), QStringLiteral("QLY_FAULT_HOLD_END=1")});
        ASSERT_TRUE(Ready(program)) << program.Errors().toStdString();
        program.Fire("segv");
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog from helper] Access violation")); }, 60000))
            << program.Errors().toStdString();
        ASSERT_TRUE(WaitFor([&] { return Reports(program.Log()).size() == 1; }, 30000)) << program.Errors().toStdString();
        const QList<qint64> helpers = program.Others();
        ASSERT_FALSE(helpers.isEmpty()) << "no process shows the dialog";
        program.Fire(second);
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("waits behind another")); }, 60000))
            << program.Errors().toStdString();
        ::kill(pid_t(program.Pid()), SIGTERM);
        // The end has kept the waiting report (on stderr, then in the log).
        ASSERT_TRUE(WaitFor([&] { return Reports(program.Log()).size() == 2; }, 60000)) << program.Errors().toStdString();
        for (const qint64 helper : helpers)
            ::kill(pid_t(helper), SIGKILL);
        // The second report, were it made again, is in the log before its dialog shows.
        ASSERT_TRUE(WaitFor([&] { return program.Finished(50) || Reports(program.Log()).size() > 2; }, 90000))
            << program.Errors().toStdString();
        const QString errors = program.Errors();
        const QStringList reports = Reports(program.Log());
        ASSERT_EQ(reports.size(), 2) << errors.toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: Access violation at address"))) << reports[0].toStdString();
        EXPECT_FALSE(reports[0].contains(QStringLiteral("the program was ended while it waited")));
        EXPECT_TRUE(reports[1].contains(QStringLiteral("2.5 Message: ") + MessageOf(QString::fromLatin1(second)))) << reports[1].toStdString();
        EXPECT_TRUE(reports[1].contains(QStringLiteral("the program was ended while it waited"))) << reports[1].toStdString();
        EXPECT_LE(errors.count(QStringLiteral("Cannot show the DialogBox window.")), 1) << errors.toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    }
}
