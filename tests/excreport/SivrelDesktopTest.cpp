// The reporter's dialogs on a real X server, answered the way a user answers them: the program
// (the one the run script builds) and the crash probe run under Xvfb, and xdotool moves the
// pointer, clicks and types. SivrelDesktop.XcbUnderXvfb starts this test program again under
// xvfb-run on the xcb platform, where the SivrelDesktopInner tests do the work.
#include "DesktopSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include "SivrelOutsideTest.h"
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using outsidetest::Reports;
using outsidetest::ReadFile;
using outsidetest::WaitFor;

namespace {

constexpr const char* kInnerVar = "QLY_SIVREL_DESKTOP_INNER";

// Runs xdotool; its standard output (trimmed), or a null string when it failed.
QString Xdo(const QStringList& args, int timeoutMs = 15000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.isNull() ? QStringLiteral("") : out;
}


// The visible windows whose title matches the pattern.
QStringList Windows(const QString& titlePattern)
{
    const QString out = Xdo({"search", "--onlyvisible", "--name", titlePattern});
    return out.isEmpty() ? QStringList() : out.split(u'\n');
}

QRect Geometry(const QString& window)
{
    const QString out = Xdo({"getwindowgeometry", "--shell", window});
    const auto value = [&out](const char* key) {
        return QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)), QRegularExpression::MultilineOption)
            .match(out)
            .captured(1)
            .toInt();
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

bool ClickAt(QPoint p)
{
    // A synchronous move waits for the pointer to move: it starts elsewhere.
    Xdo({"mousemove", QString::number(p.x() + 40), QString::number(p.y() + 40)});
    return !Xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}).isNull()
           && !Xdo({"click", "1"}).isNull();
}

bool Key(const QString& keys)
{
    return !Xdo({"key", "--delay", "60", keys}).isNull();
}

// The whole screen into $QLY_EXC_SHOTS when that is set.
void SaveScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("QLY_EXC_SHOTS");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name);
}

// The report dialog's OK button: centred, in the band above the check boxes (the program's
// options show no send box, so the band is 20 pixels high).
QPoint OkButton(const QRect& dialog)
{
    return QPoint(dialog.center().x(), dialog.bottom() - 44);
}

QStringList SourceLines(const QString& file)
{
    QFile f(QStringLiteral(QLY_SOURCE_DIR "/") + file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return QString::fromUtf8(f.readAll()).split(u'\n');
}

int LineOf(const QString& file, const QString& text)
{
    const QStringList lines = SourceLines(file);
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i + 1;
    return 0;
}

// The call-stack rows of a report: unit, class, routine and line cells.
struct Row {
    QString unit, cls, routine, line;
};
std::vector<Row> StackRows(const QString& log)
{
    std::vector<Row> rows;
    for (const QString& line : log.split(QStringLiteral("\r\n"))) {
        const QStringList cells = line.split(u'|');
        if (cells.size() == 8 && !cells[1].trimmed().isEmpty() && cells[1].trimmed() != QLatin1String("Address"))
            rows.push_back({cells[3].trimmed(), cells[4].trimmed(), cells[5].trimmed(), cells[6].trimmed()});
    }
    return rows;
}


// One program with private folders on the virtual display.
class Program {
public:
    explicit Program(const QString& exe, const QStringList& args = {}, const QStringList& extraEnv = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& e : extraEnv)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.insert(name, home.filePath(QString::fromLatin1(name)));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QLY_SIVREL_AUTOANSWER"));
        env.remove(QString::fromLatin1(kInnerVar));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(exe, args);
        process.waitForStarted(10000);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString State(const QString& file) const { return home.filePath(QStringLiteral("XDG_STATE_HOME/") + file); }
    bool Running() { return process.state() == QProcess::Running && ::kill(pid_t(process.processId()), 0) == 0; }
    QString Errors() { return QString::fromUtf8(process.readAllStandardError()); }

    QTemporaryDir home;
    QProcess process;
};

// The program's main window: shown, and the SMTP server field clicked.
QString StartAndClickSmtpField(Program& program)
{
    QString window;
    EXPECT_TRUE(WaitFor([&] {
        window = Xdo({"search", "--onlyvisible", "--pid", QString::number(program.process.processId())}).section(u'\n', 0, 0);
        return !window.isEmpty();
    }, 60000)) << program.Errors().toStdString();
    if (window.isEmpty())
        return window;
    QThread::msleep(500);
    const QRect main = Geometry(window);
    // Where the field lies in a window of this size.
    QTemporaryDir other;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(name, other.filePath(QString::fromLatin1(name)));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.setWorkingDirectory(other.path());
    probe.start(QStringLiteral(QLY_MAINWINDOW), {"geometry", QString::number(main.width()), QString::number(main.height())});
    // The answer line is read as soon as it is there; the probe's output and errors are shown
    // when it never comes.
    const QRegularExpression answer(QStringLiteral("field (\\d+) (\\d+) (\\d+) (\\d+) visible=1"));
    QByteArray out;
    QRegularExpressionMatch m;
    EXPECT_TRUE(WaitFor([&] {
        probe.waitForReadyRead(100);
        out += probe.readAllStandardOutput();
        m = answer.match(QString::fromUtf8(out));
        return m.hasMatch() || probe.state() == QProcess::NotRunning;
    }, 120000));
    out += probe.readAllStandardOutput();
    m = answer.match(QString::fromUtf8(out));
    EXPECT_TRUE(m.hasMatch()) << "probe output: " << out.toStdString() << "\nprobe errors: "
                              << probe.readAllStandardError().toStdString();
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    const QRect field(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    EXPECT_TRUE(ClickAt(main.topLeft() + field.center()));
    QThread::msleep(300);
    return window;
}

// The one report dialog that shows up (by its caption "Error."), or a null string.
QString WaitForDialog(const QString& title = QStringLiteral("^Error\\.$"), int ms = 30000)
{
    QString dialog;
    WaitFor([&] {
        const QStringList found = Windows(title);
        dialog = found.size() == 1 ? found.first() : QString();
        return !dialog.isEmpty();
    }, ms);
    return dialog;
}

class SivrelDesktopInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside SivrelDesktop.XcbUnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
};

} // namespace

// Starts this test program again under xvfb-run on the xcb platform with the variable set, to run
// the tests the filter names there.
static void RunInnerUnderXvfb(const char* variable, const char* filter, std::initializer_list<const char*> extraTools)
{
    const QStringList missing = desktoptest::missingTools(extraTools);
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.join(", ").toStdString() << " is not installed";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(variable),
                                                               QString::fromLatin1(filter), 290000,
                                                               QStringLiteral("1280x1024x24"));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    const QString out = QString::fromUtf8(run.out);
    EXPECT_EQ(run.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
}

TEST(SivrelDesktop, XcbUnderXvfb)
{
    RunInnerUnderXvfb(kInnerVar, "SivrelDesktopInner.*", {});
}

TEST_F(SivrelDesktopInner, ShiftAltEInTheSmtpFieldIsAnsweredByClickReturnAndEscape)
{
    Program program(QStringLiteral(QLY_QUILLORY));
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory.slf"));

    struct {
        const char* answer;
    } cases[] = {{"click"}, {"Return"}, {"Escape"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(Key(QStringLiteral("shift+alt+e")));
        const QString dialog = WaitForDialog();
        ASSERT_FALSE(dialog.isEmpty()) << program.Errors().toStdString();
        QThread::msleep(300);
        SaveScreen(QStringLiteral("desktop-dialog-%1.png").arg(QLatin1String(c.answer)));
        // The report is in the log while its dialog is still open.
        EXPECT_TRUE(ReadFile(logFile).contains(QStringLiteral("2.5 Message: Exception Log Check.")));
        if (QByteArray(c.answer) == "click")
            ASSERT_TRUE(ClickAt(OkButton(Geometry(dialog))));
        else
            ASSERT_TRUE(Key(QString::fromLatin1(c.answer)));
        EXPECT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Error\\.$")).isEmpty(); }, 10000));
        EXPECT_TRUE(program.Running()) << "the program goes on";
    }

    // Each report is logged (the program's options switch the duplicate test off); the frames
    // name our routines where they are.
    const QString log = ReadFile(logFile);
    EXPECT_EQ(log.count(QStringLiteral("2.5 Message: Exception Log Check.")), 3) << log.toStdString();
    const std::vector<Row> rows = StackRows(log);
    const struct {
        const char* routine;
        const char* cls;
        const char* unit;
        int line;
    } frames[] = {
        {"EditSmtpServerKeyDown", "TMainForm", "MainForm.cpp",
         LineOf(QStringLiteral("app/MainForm.cpp"), QStringLiteral("throw std::runtime_error(\"Exception Log Check\");"))},
        {"GuardedEventFilter", "TMainForm", "MainForm.cpp",
         LineOf(QStringLiteral("app/MainForm.cpp"), QStringLiteral("EditSmtpServerKeyDown(k->key(), k->modifiers());"))},
        {"RunProgram", "", "ProgramStart.cpp", LineOf(QStringLiteral("app/ProgramStart.cpp"), QStringLiteral("return app.exec();"))},
    };
    for (const auto& f : frames) {
        ASSERT_GT(f.line, 0) << f.routine;
        bool found = false;
        for (const Row& r : rows)
            found = found || (r.routine == QLatin1String(f.routine) && r.cls == QLatin1String(f.cls) && r.unit == QLatin1String(f.unit)
                              && r.line == QString::number(f.line));
        EXPECT_TRUE(found) << f.routine << " " << f.unit << ":" << f.line << "\n" << log.toStdString();
    }
}

TEST_F(SivrelDesktopInner, TheRequestDialogTakesTypedTextIntoTheLog)
{
    Program program(QStringLiteral(QLY_QUILLORY_REQUEST));
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    ASSERT_TRUE(Key(QStringLiteral("shift+alt+e")));
    const QString dialog = WaitForDialog();
    ASSERT_FALSE(dialog.isEmpty()) << program.Errors().toStdString();
    ASSERT_TRUE(ClickAt(OkButton(Geometry(dialog))));
    const QString request = WaitForDialog(QStringLiteral("^Request$"));
    ASSERT_FALSE(request.isEmpty()) << program.Errors().toStdString();
    // The reporter's dialogs drop keys pressed in their first moment (left over from the window
    // before); a user reads the question first.
    QThread::msleep(500);
    const QRect r = Geometry(request);
    // Into the edit, then typed as a user types.
    ASSERT_TRUE(ClickAt(r.center()));
    ASSERT_FALSE(Xdo({"type", "--delay", "30", "Klick auf Senden"}).isNull());
    QThread::msleep(300);
    SaveScreen(QStringLiteral("desktop-request.png"));
    ASSERT_TRUE(Key(QStringLiteral("Escape")));
    EXPECT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Request$")).isEmpty(); }, 10000));
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory-request.slf"));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(logFile).contains(QStringLiteral("Request:\r\n")); }, 10000));
    const QString log = ReadFile(logFile);
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nRequest:\r\n") + QString(40, u'-') + QStringLiteral("\r\nKlick auf Senden")))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("2.5 Message: Exception Log Check.")), 1) << log.toStdString();
    EXPECT_TRUE(program.Running());
}

// The report's mail goes through the user's mail program, which stays running (as xdg-email does
// when it starts a mail client that was not open): the window takes keys again while the mail
// program still runs, and the next Shift+Alt+E makes the next report.
TEST_F(SivrelDesktopInner, AMailProgramThatStaysRunningDoesNotHoldTheWindow)
{
    QTemporaryDir bin;
    const QString started = bin.filePath(QStringLiteral("started"));
    {
        QFile stub(bin.filePath(QStringLiteral("xdg-email")));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\necho $$ >> '" + QFile::encodeName(started) + "'\nexec sleep 600\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(bin.filePath(QStringLiteral("xdg-email"))).constData(), 0755), 0);
    Program program(QStringLiteral(QLY_QUILLORY_MAIL), {},
                    {QStringLiteral("PATH=") + bin.path() + u':' + qEnvironmentVariable("PATH")});
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory-mail.slf"));
    const auto mailPrograms = [&] { return ReadFile(started).split(u'\n', Qt::SkipEmptyParts); };
    const auto stopMailPrograms = qScopeGuard([&] {
        for (const QString& pid : mailPrograms())
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    });

    ASSERT_TRUE(Key(QStringLiteral("shift+alt+e")));
    const QString first = WaitForDialog();
    ASSERT_FALSE(first.isEmpty()) << program.Errors().toStdString();
    QThread::msleep(300);
    ASSERT_TRUE(ClickAt(OkButton(Geometry(first))));
    ASSERT_TRUE(WaitFor([&] { return mailPrograms().size() == 1; }, 30000)) << "the mail program runs";
    // Keys typed while the report waits for the mail program are dropped; once it waits no
    // more, Shift+Alt+E reaches the field again and makes the second report.
    QString second;
    EXPECT_TRUE(WaitFor([&] {
        Key(QStringLiteral("shift+alt+e"));
        second = WaitForDialog(QStringLiteral("^Error\\.$"), 1000);
        return !second.isEmpty();
    }, 60000)) << "the window takes keys while the mail program still runs\n" << program.Errors().toStdString();
    SaveScreen(QStringLiteral("desktop-mail-program.png"));
    EXPECT_EQ(::kill(pid_t(mailPrograms().value(0).toLongLong()), 0), 0) << "the first mail program still runs";
    if (!second.isEmpty()) {
        ASSERT_TRUE(ClickAt(OkButton(Geometry(second))));
        EXPECT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Error\\.$")).isEmpty(); }, 10000));
    }
    EXPECT_EQ(Reports(ReadFile(logFile)).size(), 2) << ReadFile(logFile).toStdString();
    EXPECT_TRUE(program.Running());
}

// A SIGSEGV in the window thread (its dialog comes from the helper process) and in a worker that
// the window thread waits for: the dialog stays usable past the 30 s give-up, the report with the
// fault's registers is in the log while the dialog is open, and OK ends the program and its dialog.
TEST_F(SivrelDesktopInner, CrashDialogsStayUsableFor60Seconds)
{
    std::vector<std::unique_ptr<Program>> programs;
    for (const char* which : {"segv", "thread"})
        programs.push_back(std::make_unique<Program>(QStringLiteral(QLY_CRASH), QStringList{QString::fromLatin1(which)}));
    QStringList dialogs;
    ASSERT_TRUE(WaitFor([&] { dialogs = Windows(QStringLiteral("^Error\\.$")); return dialogs.size() == 2; }, 60000))
        << programs[0]->Errors().toStdString() << programs[1]->Errors().toStdString();
    QElapsedTimer open;
    open.start();
    for (auto& p : programs) {
        const QString log = ReadFile(p->State(QStringLiteral("qly_reporter_crash.slf")));
        EXPECT_TRUE(log.contains(QStringLiteral("Access violation at address"))) << log.toStdString();
        const QString address = QRegularExpression(QStringLiteral("2\\.2 Address: ([0-9A-F]+)")).match(log).captured(1);
        EXPECT_FALSE(address.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("RIP: ") + address)) << "the fault's registers\n" << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("????"))) << log.toStdString();
    }
    SaveScreen(QStringLiteral("desktop-crash-dialogs.png"));
    while (open.elapsed() < 61000)
        QThread::msleep(500);
    EXPECT_EQ(Windows(QStringLiteral("^Error\\.$")).size(), 2);
    for (auto& p : programs)
        EXPECT_TRUE(p->Running()) << p->Errors().toStdString();
    // The two dialogs lie on top of each other: a click on OK answers the upper one, then the other.
    for (int left = 2; left > 0; --left) {
        const QStringList open = Windows(QStringLiteral("^Error\\.$"));
        ASSERT_EQ(open.size(), left);
        ASSERT_TRUE(ClickAt(OkButton(Geometry(open.last()))));
        EXPECT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Error\\.$")).size() < left; }, 10000));
    }
    for (auto& p : programs) {
        EXPECT_TRUE(p->process.waitForFinished(20000));
        EXPECT_EQ(p->process.exitStatus(), QProcess::CrashExit) << "the signal ends the program after its report";
        EXPECT_FALSE(p->Errors().contains(QStringLiteral("given up")));
    }
    EXPECT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Error\\.$")).isEmpty(); }, 10000)) << "no dialog is left behind";
}

// ---------------------------------------------------------------- faults fired from outside

namespace {

constexpr const char* kFaultsVar = "QLY_SIVREL_DESKTOP_FAULTS";

// The program with the fault preload: each line written to its pipe fires a fault in its window
// thread, inside whatever event loop that thread runs (also an open report dialog's).
class FaultedProgram : public Program {
public:
    explicit FaultedProgram(const QString& exe)
        : Program(exe, {}, {QStringLiteral("LD_PRELOAD=" QLY_FAULT_PRELOAD), QStringLiteral("QLY_FAULT_FIFO=") + Fifo()})
    {
    }
    static QString Fifo()
    {
        static QTemporaryDir dir;
        static const QString path = [] {
            const QString p = dir.filePath(QStringLiteral("faults"));
            ::mkfifo(QFile::encodeName(p).constData(), 0600);
            return p;
        }();
        return path;
    }
    // A program that has ended takes no command: the pipe may have no reader then, and an open
    // that waits for one would wait for good.
    void Fire(const char* command)
    {
        const QByteArray fifo = QFile::encodeName(Fifo());
        int fd = -1;
        outsidetest::WaitFor([&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 || !Running(); },
                             60000);
        ASSERT_GE(fd, 0) << "the program took no command \"" << command << "\": it has ended";
        const QByteArray line = QByteArray(command) + '\n';
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
        ::close(fd);
        EXPECT_TRUE(written) << command;
    }
    // The process's state letter from /proc ("S" sleeping, "R" running, "" gone).
    QString ProcState()
    {
        const QString status = ReadFile(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        return status.section(u')', 1).trimmed().section(u' ', 0, 0);
    }
};


QString Item(const QString& report, const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(report).captured(1).trimmed();
}

// The call-stack rows of a report: address and the rest of the row.
QList<QPair<QString, QString>> CallStackRows(const QString& report)
{
    QList<QPair<QString, QString>> rows;
    const qsizetype head = report.indexOf(QRegularExpression(QStringLiteral("\\r\\n\\|Address *\\|")));
    if (head < 0)
        return rows;
    static const QRegularExpression row(QStringLiteral("\\G(?:-+\\r\\n)?\\|([0-9A-F]{16}) *\\|([^\\r]*)\\r\\n"));
    qsizetype at = report.indexOf(QStringLiteral("\r\n"), head + 2) + 2;
    at = report.indexOf(QStringLiteral("\r\n"), at) + 2; // the rule under the captions
    for (QRegularExpressionMatch m = row.match(report, at); m.hasMatch(); m = row.match(report, at)) {
        rows.append({m.captured(1), m.captured(2)});
        at = m.capturedEnd();
    }
    return rows;
}

// Every report carries the CPU state of its fault: RIP is the reported address and the first
// call-stack row; the stack dump starts at RSP with 16 words. All of it is of one moment: where
// RIP lies in no named routine (a PLT entry, code without an exported name) its row is not
// shown, and the first row is the call that led there, whose return address is on the stack
// from RSP.
void ExpectCpuState(const QString& report)
{
    SCOPED_TRACE(Item(report, "2\\.5 Message: ([^\\r]*)").toStdString());
    const QString address = Item(report, "2\\.2 Address: ([0-9A-F]+)");
    const QString rip = Item(report, "RIP: ([0-9A-F]+)");
    const QString rsp = Item(report, "RSP: ([0-9A-F]+)");
    EXPECT_FALSE(address.isEmpty());
    EXPECT_EQ(rip, address) << report.toStdString();
    // The top frame. Not where the address lies in no named routine: the kernel's system-call
    // page (a frozen thread often stands there) or libc's inner routine of abort(), whose caller
    // in the same module comes first.
    const QString module = Item(report, "2\\.3 Module *: ([^\\r]*)");
    const QRegularExpressionMatch top = QRegularExpression(
        QStringLiteral("\\r\\n-+\\r\\n\\|Address *\\|[^\\r]*\\r\\n-+\\r\\n\\|([0-9A-F]+) *\\|([^|]*)\\|")).match(report);
    const QRegularExpression stackLine(QStringLiteral("\\r\\n([0-9A-F]{16}): ([0-9A-F]{16})   [0-9A-F]{16}: "));
    QList<quint64> words;
    for (auto it = stackLine.globalMatch(report); it.hasNext();)
        words.append(it.next().captured(2).toULongLong(nullptr, 16));
    const auto returnsInto = [&words](const QString& call) {
        const quint64 at = call.toULongLong(nullptr, 16);
        return std::any_of(words.begin(), words.end(), [at](quint64 w) { return w > at && w <= at + 7; });
    };
    if (module == QLatin1String("[vdso]")) {
        EXPECT_TRUE(top.hasMatch());
    } else if (report.contains(QStringLiteral("2.5 Message: Abnormal program termination."))) {
        EXPECT_EQ(top.captured(2).trimmed(), module);
    } else if (top.captured(1) != rip) {
        EXPECT_TRUE(returnsInto(top.captured(1)))
            << "the top frame is RIP, or the call that led to an unnamed RIP, returning to a word on the stack\n"
            << report.toStdString();
    }
    EXPECT_EQ(Item(report, "\\r\\n([0-9A-F]{16}): [0-9A-F]{16}   [0-9A-F]{16}: "), rsp) << "the stack dump starts at RSP\n" << report.toStdString();
    EXPECT_EQ(report.count(QRegularExpression(QStringLiteral("\\r\\n[0-9A-F]{16}: [0-9A-F]{16}   [0-9A-F]{16}: "))), 16)
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("????")));
    EXPECT_FALSE(module.isEmpty());
}

QStringList ErrorWindows()
{
    return Windows(QStringLiteral("^Error\\.$"));
}

// A window among the report windows now open that was not open before.
QString NewErrorWindow(const QStringList& before, int ms)
{
    QString found;
    WaitFor([&] {
        for (const QString& w : ErrorWindows())
            if (!before.contains(w))
                found = w;
        return !found.isEmpty();
    }, ms);
    return found;
}

class SivrelDesktopFaultsInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kFaultsVar))
            GTEST_SKIP() << "runs inside SivrelDesktop.FaultsUnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
};

} // namespace

TEST(SivrelDesktop, FaultsUnderXvfb)
{
    RunInnerUnderXvfb(kFaultsVar, "SivrelDesktopFaultsInner.*", {"xclip"});
}

// A fatal signal in the window thread while a report window of that thread is open (the report
// dialog of an exception, the SMTP warning box of its mail, or after an answered freeze report):
// the second report is logged at once, its dialog comes up and takes a click, and then the
// program ends; it never sleeps for good. Every report carries the CPU state of its fault.
TEST_F(SivrelDesktopFaultsInner, ASecondFaultWhileAReportWindowIsOpenIsReportedAndEndsTheProgram)
{
    const struct {
        const char* name;
        const char* exe;
        const char* log;
        const char* first;
        const char* second;
        const char* secondMessage;
    } cases[] = {
        {"throw, then SIGSEGV", QLY_QUILLORY, "quillory.slf", "throw First failure", "segv", "Access violation at address"},
        {"throw, then SIGABRT", QLY_QUILLORY, "quillory.slf", "throw First failure", "abort", "Abnormal program termination."},
        {"SMTP warning box, then SIGSEGV", QLY_QUILLORY_SMTP, "quillory-smtp.slf", "throw First failure", "segv",
         "Access violation at address"},
        {"answered freeze report, then SIGABRT", QLY_QUILLORY_FREEZE, "quillory-freeze.slf", "busy 3500", "abort",
         "Abnormal program termination."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultedProgram program{QString::fromLatin1(c.exe)};
        ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
        const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/") + QString::fromLatin1(c.log));
        program.Fire(c.first);
        const QString first = NewErrorWindow({}, 30000);
        ASSERT_FALSE(first.isEmpty()) << program.Errors().toStdString();
        const QString name(QString::fromLatin1(c.name));
        if (name.startsWith(QLatin1String("SMTP"))) {
            // OK: the mail fails, and its warning box opens in the window thread.
            ASSERT_TRUE(ClickAt(OkButton(Geometry(first))));
            const QString box = NewErrorWindow({first}, 30000);
            ASSERT_FALSE(box.isEmpty()) << program.Errors().toStdString();
        } else if (name.startsWith(QLatin1String("answered freeze"))) {
            ASSERT_TRUE(ClickAt(OkButton(Geometry(first))));
            ASSERT_TRUE(WaitFor([] { return ErrorWindows().isEmpty(); }, 10000));
        }
        ASSERT_TRUE(WaitFor([&] { return Reports(ReadFile(logFile)).size() == 1; }, 10000));
        QThread::msleep(500);
        const QStringList open = ErrorWindows();
        program.Fire(c.second);
        // Logged at once, whatever the open window is waiting for.
        EXPECT_TRUE(WaitFor([&] { return Reports(ReadFile(logFile)).size() == 2; }, 10000)) << ReadFile(logFile).toStdString();
        const QString second = NewErrorWindow(open, 30000);
        ASSERT_FALSE(second.isEmpty()) << program.Errors().toStdString();
        SaveScreen(QStringLiteral("faults-%1.png").arg(name.section(u',', 0, 0).replace(u' ', u'-')));
        // The program settles into waiting for the answer (just after the window shows it may
        // still be painting, and on a loaded machine be caught running): it does not spin.
        EXPECT_TRUE(WaitFor([&] { return program.ProcState() == QStringLiteral("S"); }, 10000))
            << "the program waits for the answer; state " << program.ProcState().toStdString();
        QThread::msleep(1000);  // a check that the program does not end on its own
        EXPECT_TRUE(program.Running()) << "the dialog waits for its answer";
        ASSERT_TRUE(ClickAt(OkButton(Geometry(second))));
        EXPECT_TRUE(program.process.waitForFinished(20000)) << "state " << program.ProcState().toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(program.Errors().contains(QStringLiteral("given up")));
        const QStringList reports = Reports(ReadFile(logFile));
        ASSERT_EQ(reports.size(), 2);
        EXPECT_TRUE(reports[1].contains(QString::fromLatin1(c.secondMessage))) << reports[1].toStdString();
        for (const QString& r : reports)
            ExpectCpuState(r);
        EXPECT_TRUE(WaitFor([] { return ErrorWindows().isEmpty(); }, 10000)) << "no window is left behind";
    }
}

// A freeze in code the unwinder cannot walk (no unwind information, no exported name): the
// report scans the stack of the moment its registers were taken, not the stack the thread has
// built since. The thread moves on to another call right after that moment.
TEST_F(SivrelDesktopFaultsInner, AFreezeReportInCodeWithoutUnwindInformationShowsTheStackOfItsMoment)
{
    FaultedProgram program{QStringLiteral(QLY_QUILLORY_FREEZE)};
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory-freeze.slf"));
    program.Fire("busy-opaque 3500");
    const QString dialog = NewErrorWindow({}, 30000);
    ASSERT_FALSE(dialog.isEmpty()) << program.Errors().toStdString();
    ASSERT_TRUE(ClickAt(OkButton(Geometry(dialog))));
    ASSERT_TRUE(WaitFor([&] { return Reports(ReadFile(logFile)).size() == 1; }, 10000)) << program.Errors().toStdString();
    const QString report = Reports(ReadFile(logFile)).constFirst();
    ASSERT_TRUE(report.contains(QStringLiteral("2.5 Message: The application seems to be frozen."))) << report.toStdString();
    ExpectCpuState(report);
    const auto rows = CallStackRows(report);
    ASSERT_FALSE(rows.isEmpty()) << report.toStdString();
    const auto procedure = [](const QPair<QString, QString>& row) { return row.second.section(u'|', 3, 3).trimmed().toStdString(); };
    EXPECT_EQ(procedure(rows.constFirst()), "FaultPreloadBusyOpaque")
        << "the first row is the call into the spinning routine\n" << report.toStdString();
    for (const auto& row : rows)
        EXPECT_NE(procedure(row), "FaultPreloadBusyOpaqueAfter") << "a call made after the snapshot\n" << report.toStdString();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.second.startsWith(QStringLiteral("libQt6Core")); }))
        << "the scan goes on into the event loop that ran the command\n" << report.toStdString();
}

// Two reports in a row, the first closed by Return sent to it: the second dialog shows and
// waits for its own answer.
TEST_F(SivrelDesktopFaultsInner, TheNextDialogWaitsForItsOwnAnswer)
{
    FaultedProgram program{QStringLiteral(QLY_QUILLORY)};
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory.slf"));
    program.Fire("throw First failure");
    const QString first = NewErrorWindow({}, 30000);
    ASSERT_FALSE(first.isEmpty());
    QThread::msleep(500);
    // xdotool sends the release to the dialog that its press closed: that part fails.
    Xdo({"key", "--window", first, "Return"});
    ASSERT_TRUE(WaitFor([] { return ErrorWindows().isEmpty(); }, 10000));
    program.Fire("throw Second failure");
    const QString second = NewErrorWindow({}, 30000);
    ASSERT_FALSE(second.isEmpty()) << "the second dialog shows";
    QThread::msleep(2000);  // a check that the dialog does not close on its own
    EXPECT_EQ(ErrorWindows(), QStringList{second}) << "and waits";
    EXPECT_EQ(Reports(ReadFile(logFile)).size(), 2);
    Xdo({"keyup", "Return"});
    ASSERT_TRUE(ClickAt(OkButton(Geometry(second))));
    EXPECT_TRUE(WaitFor([] { return ErrorWindows().isEmpty(); }, 10000));
    EXPECT_TRUE(program.Running());
    for (const QString& r : Reports(ReadFile(logFile)))
        ExpectCpuState(r);
}

// A worker thread's report dialog is open (it runs on the window thread), and the program opens
// an information box of its own from a timer above it: Return typed at the box answers it, then
// a click answers the report dialog, and the program goes on.
TEST_F(SivrelDesktopFaultsInner, AProgramsBoxAboveAWorkersReportDialogTakesTheKeysAndTheDialogThenItsAnswer)
{
    // Under a window manager, which keeps the report's windows (they stay on top) above others.
    QProcess wm;
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.waitForStarted(10000)) << "openbox (scripts/packages.txt)";
    const auto stopWm = qScopeGuard([&wm] {
        wm.terminate();
        if (!wm.waitForFinished(10000))
            wm.kill();
        wm.waitForFinished(5000);
    });
    ASSERT_TRUE(WaitFor([] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        p.waitForFinished(5000);
        return p.readAllStandardOutput().contains("window id");
    }, 30000)) << "the window manager did not start";
    FaultedProgram program{QStringLiteral(QLY_QUILLORY)};
    ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
    const QString logFile = program.State(QStringLiteral("ORV Software/Quillory/quillory.slf"));
    program.Fire("box-over-report");
    program.Fire("throw-thread Worker failure");
    const QString dialog = NewErrorWindow({}, 30000);
    ASSERT_FALSE(dialog.isEmpty()) << program.Errors().toStdString();
    QString box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Windows(QStringLiteral("^Programmhinweis$")).value(0)).isEmpty(); }, 30000))
        << "the program's box did not open\n" << program.Errors().toStdString();
    // The box lies where the user sees and clicks it: above the report dialog, not under it (the
    // window manager's stacking, bottom to top).
    const auto stackedAbove = [&] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        p.waitForFinished(5000);
        QStringList order;
        const QString out = QString::fromLatin1(p.readAllStandardOutput());
        for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("0x([0-9a-f]+)")).globalMatch(out))
            order << QString::number(m.captured(1).toULongLong(nullptr, 16));
        return order.indexOf(box) > order.indexOf(dialog) && order.indexOf(dialog) >= 0;
    };
    ASSERT_TRUE(WaitFor(stackedAbove, 30000)) << "the program's box lies under the report dialog";
    SaveScreen(QStringLiteral("faults-box-above-report.png"));
    const QPoint centre = Geometry(box).center();
    ASSERT_TRUE(ClickAt(centre));
    // The user clicked into it and, once it has the keyboard, presses Return.
    ASSERT_TRUE(WaitFor([&] { return Xdo({"getwindowfocus"}) == box; }, 30000)) << "the box did not get the keyboard";
    ASSERT_TRUE(Key(QStringLiteral("Return")));
    ASSERT_TRUE(WaitFor([&] { return Windows(QStringLiteral("^Programmhinweis$")).isEmpty(); }, 15000)) << "the box took no key";
    ASSERT_TRUE(ClickAt(OkButton(Geometry(dialog))));
    EXPECT_TRUE(WaitFor([] { return ErrorWindows().isEmpty(); }, 15000)) << "the report dialog took its answer";
    EXPECT_TRUE(program.Running());
    const QStringList reports = Reports(ReadFile(logFile));
    ASSERT_EQ(reports.size(), 1) << program.Errors().toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("2.5 Message: Worker failure"))) << reports[0].toStdString();
}

// "Copy to Clipboard" ticked in the dialog of a crash: the report is still on the clipboard
// seconds after the program has ended, on a bare X server and with a clipboard manager running.
TEST_F(SivrelDesktopFaultsInner, TheCopiedReportOutlivesTheProgram)
{
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "with a clipboard manager" : "bare X server");
        QTemporaryDir managerHome;
        QProcess clipboardManager;
        if (manager) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), managerHome.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), managerHome.filePath(QStringLiteral("config")));
            clipboardManager.setProcessEnvironment(env);
            clipboardManager.start(QStringLiteral("parcellite"), {QStringLiteral("-n")});
            ASSERT_TRUE(clipboardManager.waitForStarted(10000)) << "parcellite (scripts/packages.txt)";
            QThread::msleep(1000);
        }
        FaultedProgram program{QStringLiteral(QLY_QUILLORY)};
        ASSERT_FALSE(StartAndClickSmtpField(program).isEmpty());
        program.Fire("segv");
        const QString dialog = NewErrorWindow({}, 30000);
        ASSERT_FALSE(dialog.isEmpty());
        QThread::msleep(500);
        // The copy box by its mnemonic, as a user ticks it from the keyboard, then OK by a click.
        ASSERT_TRUE(Key(QStringLiteral("alt+c")));
        QThread::msleep(300);
        SaveScreen(QStringLiteral("faults-copy.png"));
        ASSERT_TRUE(ClickAt(OkButton(Geometry(dialog))));
        ASSERT_TRUE(program.process.waitForFinished(20000));
        QThread::msleep(5000);  // the copy outlives the program: still there a while after it ended
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        ASSERT_TRUE(xclip.waitForFinished(10000));
        const QString text = QString::fromUtf8(xclip.readAllStandardOutput());
        EXPECT_TRUE(text.startsWith(QStringLiteral("SivrelLog 4.6.7"))) << text.left(200).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("2.5 Message: Access violation at address")));
        // Another program takes the clipboard: the report's keeper steps back.
        QProcess other;
        other.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-loops", "1"});
        other.write("other text");
        other.closeWriteChannel();
        QThread::msleep(500);
        clipboardManager.kill();
        clipboardManager.waitForFinished(5000);
        other.kill();
        other.waitForFinished(5000);
    }
}
