// The real program with the fault preload, offscreen, its report dialogs answered at once: faults
// where two reports meet or where the reporter's own steps fail. The log folder locked by another
// program, two fatal signals at the same moment, a fault inside the log step and inside the
// screen picture. Every report ends up logged (or on stderr) and shown.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include "SivrelOutsideTest.h"
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>

using outsidetest::Reports;
using outsidetest::ReadFile;
using outsidetest::WaitFor;

namespace {




// The program (or a copy with other reporter options) offscreen, with private folders, the
// preload, its command pipe and the dialogs answered by the reporter itself.
class Program {
public:
    Program(const char* exe, const QStringList& extraEnv = {})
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
        for (const QString& e : extraEnv)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        m_name = QFileInfo(QString::fromLatin1(exe)).fileName();
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        QDir().mkpath(Folder());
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
    }
    QString Folder() const { return home.filePath(QStringLiteral("XDG_STATE_HOME/ORV Software/Quillory")); }
    QString Log() const { return ReadFile(Folder() + u'/' + m_name + QStringLiteral(".slf")); }
    QString StandIn() const
    {
        // By the id it had: the program may have ended meanwhile.
        return ReadFile(Folder() + u'/' + m_name + u'-' + QString::number(m_pid) + QStringLiteral(".slf"));
    }
    QString Errors()
    {
        // Without an event loop the pipe is read only while waiting for it.
        if (process.state() == QProcess::Running)
            process.waitForReadyRead(50);
        m_errors += QString::fromUtf8(process.readAllStandardError());
        return m_errors;
    }
    void Fire(const char* command)
    {
        QFile fifo(m_fifo);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write(QByteArray(command) + '\n');
    }
    bool Running() { return process.state() == QProcess::Running; }
    // Ended (maybe already while its output was read).
    bool Finished(int ms) { return process.state() == QProcess::NotRunning || process.waitForFinished(ms); }

    QTemporaryDir home;
    QProcess process;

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
        QElapsedTimer clock;
        clock.start();
        program.Fire(c.command);
        ASSERT_TRUE(WaitFor([&] { return program.Errors().contains(QString::fromLatin1(c.dialog)); }, 40000))
            << program.Errors().toStdString();
        EXPECT_LT(clock.elapsed(), 30000) << "the dialog comes within the wait for the lock and the report's own time";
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
            EXPECT_TRUE(WaitFor([&] { return Reports(program.StandIn()).size() == 2; }, 5000));
        }
        holder.kill();
        holder.waitForFinished(5000);
    }
}

// Two fatal signals at the same moment: both reports are logged and shown before the process ends.
TEST(SivrelFaultSteps, TwoFatalSignalsAtOnceAreBothLoggedAndShown)
{
    for (const char* command : {"segv-threads 2", "segv-main-and-thread"}) {
        for (int run = 0; run < Runs(); ++run) {
            SCOPED_TRACE(std::string(command) + " run " + std::to_string(run));
            Program program(QLY_QUILLORY);
            program.Fire(command);
            ASSERT_TRUE(program.Finished(90000)) << program.Errors().toStdString();
            EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
            const QString errors = program.Errors();
            const QStringList reports = Reports(program.Log());
            EXPECT_EQ(reports.size(), 2) << errors.toStdString();
            for (const QString& r : reports)
                EXPECT_TRUE(r.contains(QStringLiteral("2.5 Message: Access violation at address"))) << r.toStdString();
            EXPECT_EQ(errors.count(QRegularExpression(QStringLiteral("\\[dialog( from helper)?\\] Access violation at address"))), 2)
                << errors.toStdString();
            EXPECT_FALSE(errors.contains(QStringLiteral("given up"))) << errors.toStdString();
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
            program.Fire("throw Again");
            EXPECT_TRUE(WaitFor([&] { return program.Errors().contains(QStringLiteral("[dialog] Again.")); }, 40000))
                << program.Errors().toStdString();
        }
    }
}
